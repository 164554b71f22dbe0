/* The client transport of "https:" endpoints: a connection of the stack's
 * generic connection interface that sends each OPC UA request as the body
 * of an HTTP POST over TLS and hands the body of the 200 response back.
 * Up to 10 requests overlap, each in a request slot with a TLS socket of
 * its own, opened on demand and kept alive between requests. A watchdog
 * (every 1000 ms) times requests out and closes idle extra sockets. */
#ifndef OPCUA_HTTPSCONNECTION_H_
#define OPCUA_HTTPSCONNECTION_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_connection.h"
#include "opcua_crypto.h"
#include "opcua_socket.h"
#include "opcua_timer.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_HTTPSCONNECTION_SANITY 0x3C439750U
#define OPCUA_HTTPSCONNECTION_REQUESTS 10
#define OPCUA_HTTPSCONNECTION_WATCHDOG_MS 1000
#define OPCUA_HTTPSCONNECTION_IDLE_MS 59999
#define OPCUA_HTTPS_USER_AGENT "RUD-ORID-I-REZEV-IRO/0.1"

/* Slot states. */
#define OPCUA_HTTPS_REQUEST_CONNECTING 1
#define OPCUA_HTTPS_REQUEST_CONNECTINGWITHREQUEST 2
#define OPCUA_HTTPS_REQUEST_IDLE 3
#define OPCUA_HTTPS_REQUEST_WRITING 4
#define OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE 5
#define OPCUA_HTTPS_REQUEST_CLOSED 6


struct _OpcUa_HttpsConnection;

typedef struct _OpcUa_HttpsConnection_Request
{
    struct _OpcUa_HttpsConnection* pConnection;
    OpcUa_UInt32 State;
    OpcUa_Mutex Mutex;
    OpcUa_Socket Socket;
    OpcUa_InputStream* pResponseStream;
    OpcUa_OutputStream* pRequestStream;
    OpcUa_UInt32 StartTick;
    OpcUa_UInt32 Timeout; /* 0 and 0xFFFFFFFF: none */
    OpcUa_Connection_PfnOnResponse* pfnCallback;
    OpcUa_Void* pCallbackData;
    OpcUa_Boolean NotifyConnection;
    OpcUa_Boolean ConnectPending; /* connect's outcome is still to be reported */
    OpcUa_BufferList* pSendQueue;
} OpcUa_HttpsConnection_Request;

typedef struct _OpcUa_HttpsConnection
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_Connection* pGeneric;
    OpcUa_Connection_PfnOnNotify* pfnCallback;
    OpcUa_Void* pCallbackData;
    OpcUa_Mutex Mutex;
    OpcUa_String Url;
    OpcUa_String Host;
    OpcUa_String Path;
    OpcUa_String SecurityPolicyUri;
    OpcUa_Timer WatchdogTimer;
    OpcUa_SocketManager SocketManager;
    /* the caller's bytes, which must outlive the connection */
    OpcUa_ByteString ClientCertificate;
    OpcUa_Key ClientPrivateKey;
    OpcUa_Void* pPKIConfig;
    OpcUa_ByteString ExpectedServerCertificate;
    /* the server certificate seen first, guarded by CertificateMutex (never
     * held while calling into a socket) */
    OpcUa_Mutex CertificateMutex;
    OpcUa_ByteString ServerCertificate;
    OpcUa_StatusCode ServerCertificateStatus;
    OpcUa_HttpsConnection_Request Requests[OPCUA_HTTPSCONNECTION_REQUESTS];
} OpcUa_HttpsConnection;

OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_Create(OpcUa_Connection** ppConnection);
/* pCredentials points to the client channel's OpcUa_ClientSecuritySettings
 * (opcua_clientsecuritysettings.h); connect reads the client certificate
 * (with its chain), the client's RSA private key (DER), the server
 * certificate expected (may be empty), the PKI configuration and the
 * security policy URI. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_Connect(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                                            OpcUa_ClientCredential* pCredentials,
                                                            OpcUa_UInt32 uIgnored,
                                                            OpcUa_Connection_PfnOnNotify* pfnCallback,
                                                            OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_Disconnect(OpcUa_Connection* pConnection,
                                                               OpcUa_Boolean bNotifyOnComplete);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_BeginSendRequest(OpcUa_Connection* pConnection,
                                                                     OpcUa_OutputStream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_EndSendRequest(OpcUa_Connection* pConnection,
                                                                   OpcUa_OutputStream** ppStream,
                                                                   OpcUa_UInt32 msecTimeout,
                                                                   OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                                   OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_AbortSendRequest(OpcUa_Connection* pConnection,
                                                                     OpcUa_StatusCode uStatus, OpcUa_String* pReason,
                                                                     OpcUa_OutputStream** ppStream);
OPCUA_EXPORT OpcUa_Void OpcUa_HttpsConnection_Delete(OpcUa_Connection** ppConnection);
/* The server certificate in use and its validation status (the caller's
 * byte string gets a copy); BadInvalidState before any was seen. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_GetUsedServerCertificate(OpcUa_Connection* pConnection,
                                                                             OpcUa_ByteString* pCertificate,
                                                                             OpcUa_StatusCode* puValidationStatus);
/* Host (with its port) and path of an URL; the path is "/" when it has
 * none. BadSyntaxError without "//" or with an empty host. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_HttpsConnection_ParseURL(const OpcUa_String* pUrl, OpcUa_String* pHost,
                                                             OpcUa_String* pPath);

/* Internal. */
OpcUa_StatusCode OpcUa_HttpsConnection_GetRequestInState(OpcUa_HttpsConnection* pConnection, OpcUa_UInt32 uState,
                                                         OpcUa_HttpsConnection_Request** ppRequest);
OpcUa_StatusCode OpcUa_HttpsConnection_GetRequestByStream(OpcUa_HttpsConnection* pConnection,
                                                          OpcUa_OutputStream* pStream,
                                                          OpcUa_HttpsConnection_Request** ppRequest);
OpcUa_StatusCode OpcUa_HttpsConnection_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                     OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                     OpcUa_Boolean bIsSSL);
OpcUa_StatusCode OpcUa_HttpsConnection_SslEventHandler(OpcUa_Socket hSocket, OpcUa_Void* pUserData,
                                                       OpcUa_ByteString* pCertificateChain,
                                                       OpcUa_StatusCode uValidationStatus);
OpcUa_StatusCode OpcUa_HttpsConnection_WatchdogTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                             OpcUa_UInt32 msecElapsed);
OpcUa_StatusCode OpcUa_HttpsConnection_WatchdogTimerKillCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                                 OpcUa_UInt32 msecElapsed);
/* The status a response callback gets for an HTTP status (and, for 200,
 * whether its Content-Type is exactly the binary media type). */
OpcUa_StatusCode OpcUa_HttpsConnection_MapHttpStatus(OpcUa_UInt32 uHttpStatus, OpcUa_Boolean bBinaryContent);

OPCUA_END_EXTERN_C

#endif
