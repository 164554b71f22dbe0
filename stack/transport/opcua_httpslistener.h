/* The server transport of "https:" endpoints: a listener of the stack's
 * generic listener interface over a TLS server socket. Each OPC UA request
 * arrives as the body of an HTTP POST and is handed to the owner (event
 * Request); the owner answers through begin and end send response, which
 * send the OPC UA response as the body of a 200 response. Anything else is
 * refused at once with the HTTP status of its failure (400, 405, 415, or
 * 500 for a failed answer) and the connection closed.
 *
 * A connection must bring the complete head of its first request (the TLS
 * handshake included) within HeadTimeout of its accept, each request its
 * end within MessageTimeout of its first byte, and, between requests, the
 * first byte of its next request within IdleTimeout of its last answer
 * having left; the listener's timer closes one past any of them. At most
 * MaxUnestablished connections may be without a complete request at once:
 * an accept beyond closes the one accepted first. At most
 * MaxConnectionsPerPeer connections may come from one peer address: an
 * accept beyond is closed at once. (The lock order is written at those
 * checks.) */
#ifndef OPCUA_HTTPSLISTENER_H_
#define OPCUA_HTTPSLISTENER_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_list.h"
#include "opcua_listener.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_securitypolicyconfiguration.h"
#include "opcua_socket.h"
#include "opcua_timer.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_HTTPSLISTENER_SANITY 0x596E77D5U
#define OPCUA_HTTPS_PRODUCT_TOKEN "RUD-ORID-I-REZEV-IRO/0.1"
#define OPCUA_HTTPS_SECURITY_POLICY_NONE "http://opcfoundation.org/UA/SecurityPolicy#None"

/* Flow control of a connection: while its send queue holds this many
 * responses, or this many bytes, no further request is read from it (a
 * client that sends without reading cannot make the server hold its
 * answers without bound); reading goes on once the queue has drained. */
#define OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_MESSAGES 16U
#define OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_BYTES (16U * 1024U * 1024U)

/* Defaults of iHttpsListener_HeadTimeout and iHttpsListener_MessageTimeout
 * (ms) and of iHttpsListener_MaxUnestablishedConnections, taken when they
 * are 0 or less: the HEL deadline, message timeout and bound of connections
 * without a HEL of UA TCP, whose peers send the same requests. */
#define OPCUA_HTTPSLISTENER_DEFAULT_HEAD_TIMEOUT 5000U
#define OPCUA_HTTPSLISTENER_DEFAULT_MESSAGE_TIMEOUT 60000U
#define OPCUA_HTTPSLISTENER_DEFAULT_MAX_UNESTABLISHED 20U
/* Defaults of iHttpsListener_IdleTimeout (ms) and of
 * iHttpsListener_MaxConnectionsPerPeer, taken when they are 0 or less: the
 * silence and the per-address bound UA TCP allows a channel without a
 * session, which is what a connection between requests is. */
#define OPCUA_HTTPSLISTENER_DEFAULT_IDLE_TIMEOUT 15000U
#define OPCUA_HTTPSLISTENER_DEFAULT_MAX_CONNECTIONS_PER_PEER 32U

/* The owner's hook for client certificates: flag 0 when a client presented
 * one (with its validation status and the chain's bytes), 1 when the
 * listener closes (no certificate). The reserved arguments are 0. */
typedef OpcUa_StatusCode (OpcUa_HttpsListener_PfnCertificateCallback)(OpcUa_Void* pReserved1, OpcUa_UInt32 uFlag,
                                                                      OpcUa_StatusCode uValidationStatus,
                                                                      OpcUa_ByteString* pCertificate,
                                                                      OpcUa_Void* pReserved2, OpcUa_Void* pReserved3,
                                                                      OpcUa_Void* pCallbackData);

struct _OpcUa_HttpsListener_Connection;
struct _OpcUa_HttpsListener;

typedef struct _OpcUa_HttpsListener_ConnectionManager
{
    OpcUa_List* Connections;
    struct _OpcUa_HttpsListener* pListener;
} OpcUa_HttpsListener_ConnectionManager;

typedef struct _OpcUa_HttpsListener_Connection
{
    OpcUa_Socket Socket; /* null once disconnected */
    OpcUa_CharA PeerInfo[64];
    /* Under Mutex: the send queue's unsent bytes as last added to the
     * account of the peer's address and the process's total
     * (opcua_queuedresponses.h; AccountQueue after every change). */
    OpcUa_UInt64 AccountedBytes;
    struct _OpcUa_PeerQueue* pPeerQueue;
    OpcUa_UInt32 CreationTick;
    OpcUa_UInt32 DisconnectTick;
    OpcUa_UInt32 LastActivity;
    OpcUa_Boolean Connected;
    OpcUa_Boolean KeepAlive;
    /* the last answer waits in the send queue; close once it has left */
    OpcUa_Boolean CloseWhenSent;
    struct _OpcUa_HttpsListener* pListener;
    OpcUa_InputStream* pInputStream;
    OpcUa_OutputStream* pOutputStream;
    OpcUa_Mutex Mutex;
    OpcUa_UInt32 RequestCount;
    OpcUa_String SecurityPolicyUri;
    /* the client certificate seen during the handshake, guarded by the
     * manager's list lock */
    OpcUa_Boolean CertificatePending;
    OpcUa_StatusCode CertificateValidation;
    OpcUa_ByteString ClientCertificate;
    /* guarded by the manager's list lock */
    OpcUa_Int32 RefCount;
    OpcUa_BufferList* pSendQueue;
    /* guarded by Mutex: the responses queued since the queue was last
     * empty, and whether reading waits for the queue to drain */
    OpcUa_UInt32 QueuedMessages;
    OpcUa_Boolean ReadPaused;
    /* The deadlines and the bound of connections still arriving, guarded
     * by the manager's list lock (the socket's thread notes its progress,
     * the listener's timer and the accepts of other connections read it):
     * the connection's place among the listener's accepts; whether the head
     * of its first request has arrived, and the whole of that request; whether
     * a request is arriving and since when (the tick at which it was first
     * seen holding bytes); how many of its requests were handed on and not
     * yet answered, and since when it has been idle (the tick its last
     * answer was queued, or last moved on in the queue); and whether a
     * deadline or a bound closed it (its socket is closing). CreationTick is
     * the accept's tick. */
    OpcUa_UInt32 AcceptOrder;
    OpcUa_Boolean HeadReceived;
    OpcUa_Boolean Established;
    OpcUa_Boolean RequestArriving;
    OpcUa_UInt32 RequestStart;
    OpcUa_UInt32 Answering;
    OpcUa_UInt32 IdleSince;
    OpcUa_Boolean DeadlineMissed;
} OpcUa_HttpsListener_Connection;

typedef struct _OpcUa_HttpsListener
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_Listener* pGeneric;
    OpcUa_Mutex Mutex;
    OpcUa_Socket Socket;
    OpcUa_SocketManager SocketManager;
    OpcUa_Listener_PfnOnNotify* pfnCallback;
    OpcUa_Void* pCallbackData;
    OpcUa_HttpsListener_ConnectionManager* pConnectionManager;
    OpcUa_ByteString* pServerCertificate;
    OpcUa_Key* pServerPrivateKey;
    OpcUa_Void* pPKIConfig;
    OpcUa_HttpsListener_PfnCertificateCallback* pfnCertificateCallback;
    OpcUa_Void* pCertificateCallbackData;
    /* the flow control limits of every connection (set before open) */
    OpcUa_UInt32 MaxQueuedMessages;
    OpcUa_UInt32 MaxQueuedBytes;
    /* Connections still arriving and idle (fixed when the listener opens):
     * the time from the accept to the first request's complete head, the
     * time from a request's first byte to its end, the time from the last
     * answer to the next request's first byte (ms), how many may be without
     * a complete request at once, and how many may come from one address.
     * The DeadlineTimer closes the connections past a deadline; an accept
     * beyond the first bound closes the connection accepted first, one
     * beyond the second is itself closed. */
    OpcUa_UInt32 HeadTimeout;
    OpcUa_UInt32 MessageTimeout;
    OpcUa_UInt32 IdleTimeout;
    OpcUa_UInt32 MaxUnestablished;
    OpcUa_UInt32 MaxConnectionsPerPeer;
    OpcUa_Timer DeadlineTimer;
    /* A thread per accepted connection, or all on the socket manager's loop:
     * bTcpListener_ClientThreadsEnabled as it was when the listener opened,
     * kept until it closes whatever the setting becomes. */
    OpcUa_Boolean ClientThreads;
} OpcUa_HttpsListener;

/* The certificate, key and PKI configuration are the caller's and must
 * outlive the listener. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_Create(OpcUa_ByteString* pServerCertificate,
                                                         OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
                                                         OpcUa_HttpsListener_PfnCertificateCallback* pfnCertificateCallback,
                                                         OpcUa_Void* pCertificateCallbackData,
                                                         OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsListener_Delete(OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_Open(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                                       OpcUa_Boolean bListenOnAllInterfaces,
                                                       OpcUa_Listener_PfnOnNotify* pfnCallback,
                                                       OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_Close(OpcUa_Listener* pListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_BeginSendResponse(OpcUa_Listener* pListener,
                                                                    OpcUa_Handle hConnection,
                                                                    OpcUa_InputStream** ppRequestStream,
                                                                    OpcUa_OutputStream** ppResponseStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                                  OpcUa_OutputStream** ppResponseStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_AbortSendResponse(OpcUa_Listener* pListener,
                                                                    OpcUa_StatusCode uStatus, OpcUa_String* pReason,
                                                                    OpcUa_OutputStream** ppResponseStream);
/* The policy the request named (the None policy when it named none), mode
 * bits 4 and no client certificate. The URI is a view on the connection's
 * copy: valid while the request is being answered. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_GetSecurityPolicyConfiguration(
    OpcUa_Listener* pListener, OpcUa_InputStream* pRequestStream,
    OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
/* "https://" and the peer's address and port, as an owned string. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_GetPeerInfo(OpcUa_Listener* pListener,
                                                              OpcUa_InputStream* pRequestStream,
                                                              OpcUa_String* pPeerInfo);

/* The flow control limits of the listener's connections (see above); 0
 * asks for the default. Before open; BadInvalidState once open. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsListener_SetSendQueueLimits(OpcUa_Listener* pListener,
                                                                     OpcUa_UInt32 uMaxMessages,
                                                                     OpcUa_UInt32 uMaxBytes);

/* Closes the connections that are past a deadline at uNow (ticks of
 * OpcUa_GetTickCount): without the complete head of their first request
 * HeadTimeout ms after the accept, with a request unfinished MessageTimeout
 * ms after its first byte, or without a byte of a next request IdleTimeout
 * ms after their last answer left (a request handed on and not yet answered
 * keeps its connection). The listener's timer calls it with the current
 * tick. Answers how many were closed. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_HttpsListener_ExpireDeadlines(OpcUa_Listener* pListener, OpcUa_UInt32 uNow);
/* The connections without a complete request yet, those a deadline or the
 * bound closed left out. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_HttpsListener_UnestablishedCount(OpcUa_Listener* pListener);
/* The connections between requests whose idle deadline runs: every request
 * answered and nothing of a next one arrived, those a deadline or a bound
 * closed left out. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_HttpsListener_IdleCount(OpcUa_Listener* pListener);

/* Internal. */
/* The responses queued on a connection since its queue was last empty, and
 * the bytes still to be written. */
OpcUa_StatusCode OpcUa_HttpsListener_GetSendQueueSize(OpcUa_Handle hConnection, OpcUa_UInt32* puMessages,
                                                      OpcUa_UInt32* puBytes);
OpcUa_StatusCode OpcUa_HttpsListener_SendImmediateResponse(OpcUa_HttpsListener* pListener,
                                                           OpcUa_HttpsListener_Connection* pConnection,
                                                           OpcUa_UInt32 uStatusCode, const OpcUa_CharA* sReasonPhrase,
                                                           const OpcUa_CharA* sHeaders, const OpcUa_Byte* pBody,
                                                           OpcUa_UInt32 uBodyLength);
OpcUa_Void OpcUa_HttpsListener_ProcessDisconnect(OpcUa_HttpsListener* pListener,
                                                 OpcUa_HttpsListener_Connection** ppConnection);
OpcUa_StatusCode OpcUa_HttpsListener_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                   OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                   OpcUa_Boolean bIsSSL);
OpcUa_StatusCode OpcUa_HttpsListener_SslEventHandler(OpcUa_Socket hSocket, OpcUa_Void* pUserData,
                                                     OpcUa_ByteString* pCertificateChain,
                                                     OpcUa_StatusCode uValidationStatus);

OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_Create(OpcUa_HttpsListener_ConnectionManager** ppManager);
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_Initialize(OpcUa_HttpsListener_ConnectionManager* pManager);
OpcUa_Void OpcUa_HttpsListener_ConnectionManager_Clear(OpcUa_HttpsListener_ConnectionManager* pManager);
OpcUa_Void OpcUa_HttpsListener_ConnectionManager_Delete(OpcUa_HttpsListener_ConnectionManager** ppManager);
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_AddConnection(OpcUa_HttpsListener_ConnectionManager* pManager,
                                                                     OpcUa_HttpsListener_Connection* pConnection);
/* The connection with one more reference; BadNotFound. */
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_Socket hSocket,
    OpcUa_HttpsListener_Connection** ppConnection);
/* Drops one reference: Good when the connection went, else GoodCallAgain. */
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_HttpsListener_Connection** ppConnection);
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_GetConnectionCount(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_UInt32* puCount);

OpcUa_StatusCode OpcUa_HttpsListener_Connection_Create(OpcUa_HttpsListener_Connection** ppConnection);
OpcUa_StatusCode OpcUa_HttpsListener_Connection_Initialize(OpcUa_HttpsListener_Connection* pConnection);
OpcUa_Void OpcUa_HttpsListener_Connection_Clear(OpcUa_HttpsListener_Connection* pConnection);
OpcUa_Void OpcUa_HttpsListener_Connection_Delete(OpcUa_HttpsListener_Connection** ppConnection);

OPCUA_END_EXTERN_C

#endif
