/* The client channel: the stack's client-side service interface, one per
 * connection of a client to a server endpoint. The URL's scheme chooses the
 * transport ("opc.tcp:": a UA TCP connection with a secure connection on
 * top; "https:": an HTTPS connection); the channel connects and disconnects
 * synchronously or asynchronously and invokes services: it encodes the
 * request, sends it, and waits for or is called back with the decoded
 * response.
 *
 * Locks: the channel mutex guards the channel callback, the connections and
 * the URL, and is held while the channel callback runs. Connections raise
 * their events while holding their own mutex, so the channel never calls
 * into a connection while it holds the channel mutex: it takes a counted
 * reference under the mutex and calls after releasing it; connections are
 * deleted only once no call uses them. */
#ifndef OPCUA_CHANNEL_H_
#define OPCUA_CHANNEL_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_connection.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_mutex.h"
#include "opcua_semaphore.h"
#include "opcua_string.h"
#include "opcua_timer.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _OpcUa_Channel_SerializerType
{
    OpcUa_Channel_SerializerType_Invalid = 0,
    OpcUa_Channel_SerializerType_Binary = 1
} OpcUa_Channel_SerializerType;

typedef enum _eOpcUa_Channel_Event
{
    eOpcUa_Channel_Event_Invalid = 0,
    eOpcUa_Channel_Event_Connected = 1,
    eOpcUa_Channel_Event_Disconnected = 2
} eOpcUa_Channel_Event;
typedef eOpcUa_Channel_Event OpcUa_Channel_Event;

typedef struct _OpcUa_InternalChannel OpcUa_InternalChannel;
typedef OpcUa_InternalChannel* OpcUa_Channel;

/* State changes of the channel: Connected (Good when the secure channel is
 * open or was renewed, bad when it could not be), Disconnected (Good after
 * an orderly disconnect). */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnConnectionStateChanged)(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                                   OpcUa_Channel_Event eEvent,
                                                                   OpcUa_StatusCode uStatus);

/* The answer to an asynchronous call; it owns pResponse (null on failure). */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnRequestComplete)(OpcUa_Channel hChannel, OpcUa_Void* pResponse,
                                                            OpcUa_EncodeableType* pResponseType,
                                                            OpcUa_Void* pCallbackData, OpcUa_StatusCode uStatus);

/* Makes the connections for an accepted URL: a transport connection (may be
 * none) and the connection every request goes through. The channel owns
 * both afterwards. A seam for other transports and for tests; by default the
 * URL's scheme decides. */
typedef OpcUa_StatusCode (OpcUa_Channel_PfnCreateConnections)(OpcUa_Channel hChannel, OpcUa_Void* pFactoryData,
                                                              const OpcUa_String* pUrl,
                                                              OpcUa_Connection** ppTransportConnection,
                                                              OpcUa_Connection** ppConnection);

struct _OpcUa_InternalChannel
{
    OpcUa_String Url;
    OpcUa_UInt32 NetworkTimeout; /* milliseconds; also the synchronous disconnect's limit */
    OpcUa_Connection* TransportConnection; /* UA TCP for "opc.tcp:", none for "https:" */
    OpcUa_Connection* Connection;          /* secure connection or HTTPS connection */
    OpcUa_Encoder* Encoder;
    OpcUa_Decoder* Decoder;
    OpcUa_Mutex Mutex;
    OpcUa_Channel_PfnConnectionStateChanged* Callback;
    OpcUa_Void* CallbackData;
    /* Own additions: calls into the connections that are under way (guarded
     * by Mutex), and the connection factory. */
    OpcUa_UInt32 ConnectionUsers;
    OpcUa_Channel_PfnCreateConnections* CreateConnections;
    OpcUa_Void* CreateConnectionsData;
    /* The asynchronous connect's time limit: a peer that takes the TCP
     * connection and never answers would otherwise hold it for ever. The
     * timer is deleted only by whoever takes it out of ConnectTimer under
     * Mutex (never while holding Mutex); ConnectPending is cleared by the
     * connect's first event and by every change of the connections. */
    OpcUa_Timer ConnectTimer;
    OpcUa_Connection* ConnectTimerConnection;
    OpcUa_Boolean ConnectPending;
};

/* The completion record that turns the asynchronous interface into blocking
 * calls. */
typedef struct _OpcUa_AsyncCallState
{
    OpcUa_Channel Channel;
    OpcUa_Void* Reference1;
    OpcUa_Void* Reference2;
    OpcUa_Void* ResponseData;
    OpcUa_EncodeableType* ResponseType;
    OpcUa_StatusCode Status; /* BadWaitingForResponse until completed */
    OpcUa_Mutex WaitMutex;
    OpcUa_Semaphore WaitSemaphore;
    OpcUa_Channel_PfnRequestComplete* Callback;
    OpcUa_Void* CallbackData;
} OpcUa_AsyncCallState;

/* Serializer types other than binary: BadNotSupported. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_UInt32 eSerializerType);
/* Null-safe; nulls the reference. */
OPCUA_EXPORT OpcUa_Void OpcUa_Channel_Delete(OpcUa_Channel* phChannel);

/* The certificate and key records must be given in every mode and hold
 * bytes unless the mode is None; they must outlive the connection. The
 * outcome arrives at the callback. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_BeginConnect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                                         OpcUa_ByteString* pClientCertificate,
                                                         OpcUa_ByteString* pClientPrivateKey,
                                                         OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPKIConfig,
                                                         OpcUa_String* pRequestedSecurityPolicyUri,
                                                         OpcUa_Int32 nRequestedLifetime,
                                                         OpcUa_UInt32 eMessageSecurityMode,
                                                         OpcUa_UInt32 nNetworkTimeout,
                                                         OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                         OpcUa_Void* pCallbackData);
/* Connects and waits at most the network timeout; on success the callback
 * receives the later state changes. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_Connect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                                    OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                    OpcUa_Void* pCallbackData, OpcUa_ByteString* pClientCertificate,
                                                    OpcUa_ByteString* pClientPrivateKey,
                                                    OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPKIConfig,
                                                    OpcUa_String* pRequestedSecurityPolicyUri,
                                                    OpcUa_Int32 nRequestedLifetime, OpcUa_UInt32 eMessageSecurityMode,
                                                    OpcUa_UInt32 nNetworkTimeout);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_BeginDisconnect(OpcUa_Channel hChannel,
                                                            OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                                            OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel);

/* The request's TimeoutHint is the call's timeout (0: none). On success the
 * caller owns the response (its type's Clear, then OpcUa_Memory_Free). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_InvokeService(OpcUa_Channel hChannel, const OpcUa_CharA* sName,
                                                          OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                                                          OpcUa_Void** ppResponse,
                                                          OpcUa_EncodeableType** ppResponseType);
/* Good once the request is sent; the callback then receives the answer. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_BeginInvokeService(OpcUa_Channel hChannel, const OpcUa_CharA* sName,
                                                               OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                                                               OpcUa_Channel_PfnRequestComplete* pfnCallback,
                                                               OpcUa_Void* pCallbackData);
/* Sends bytes encoded already as one request; the callback gets the raw
 * response stream. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_BeginSendEncodedRequest(OpcUa_Channel hChannel,
                                                                    OpcUa_ByteString* pEncodedRequest,
                                                                    OpcUa_UInt32 uTimeout,
                                                                    OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                                    OpcUa_Void* pCallbackData);
/* "https:" channels only (BadNotSupported otherwise): the server certificate
 * in use (a copy) and its validation status. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_GetUsedServerCertificate(OpcUa_Channel hChannel,
                                                                     OpcUa_ByteString* pServerCertificate,
                                                                     OpcUa_StatusCode* pValidationStatus);

/* Replaces the connection factory (null: by the URL's scheme); applies to
 * the next connect. Internal: not exported from the shared library. */
OpcUa_StatusCode OpcUa_Channel_SetConnectionFactory(OpcUa_Channel hChannel,
                                                                 OpcUa_Channel_PfnCreateConnections* pfnCreate,
                                                                 OpcUa_Void* pFactoryData);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_AsyncCallState_Create(OpcUa_Channel hChannel, OpcUa_Void* pReference1,
                                                          OpcUa_Void* pReference2, OpcUa_AsyncCallState** ppState);
OPCUA_EXPORT OpcUa_Void OpcUa_AsyncCallState_Delete(OpcUa_AsyncCallState** ppState);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_AsyncCallState_SignalCompletion(OpcUa_AsyncCallState* pState,
                                                                    OpcUa_StatusCode uStatus);
/* Timeout 0 waits without limit. BadTimeout when the time ran out (the
 * state then holds BadOperationAbandoned); else the completion status. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_AsyncCallState_WaitForCompletion(OpcUa_AsyncCallState* pState,
                                                                     OpcUa_UInt32 uTimeout);

/* Callbacks the channel installs. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_OnConnectionEvent(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                                              OpcUa_ConnectionEvent eEvent,
                                                              OpcUa_InputStream** ppInputStream,
                                                              OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_OnResponse(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                                       OpcUa_StatusCode uStatus, OpcUa_InputStream** ppInputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_OnConnectCompleted(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                               OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Channel_OnDisconnectCompleted(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                                  OpcUa_Channel_Event eEvent,
                                                                  OpcUa_StatusCode uStatus);

OPCUA_END_EXTERN_C

#endif
