/* The client side of UA Secure Conversation: a generic connection record
 * layered over a transport connection (UA TCP). It opens the secure channel
 * with an OpenSecureChannel (OPN) request, renews the token at 75 % of its
 * first revised lifetime, writes requests as MSG chunks, matches responses by
 * request id, times requests out on a 1000 ms watchdog and closes the channel
 * with a CloseSecureChannel (CLO) request.
 *
 * Every pending request completes exactly once: with its response, an abort
 * chunk's code, BadTimeout, the status of a failing response, BadDisconnect
 * when the channel goes, a transport error's status, or
 * BadOperationAbandoned at delete. Whoever takes the entry out of the pending
 * list completes it; callbacks always run after the entry left the list.
 *
 * A request's begin is refused with BadResourceUnavailable while the
 * request bytes waiting to be sent (the channel's queue and the UA TCP
 * connection's send queue) reach iTcpConnection_MaxQueuedBytes: nothing of
 * it is written and it never becomes pending; the connection stays. The
 * first refusal of a connect is logged with the setting's name.
 *
 * Locks: the connection mutex (recursive) guards state, channel and timers;
 * the pending list has its own mutex, which is never held while a callback
 * runs. Timers are created and deleted only outside the connection mutex,
 * since their callbacks run under the timer table's lock. The bound's check
 * runs under the connection mutex and reads the two byte counts by atomic
 * loads, without the channel's write mutex or the transport's mutex. */
#ifndef OPCUA_SECURECONNECTION_H_
#define OPCUA_SECURECONNECTION_H_

#include "opcua_platformdefs.h"
#include "opcua_connection.h"
#include "opcua_crypto.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_list.h"
#include "opcua_mutex.h"
#include "opcua_pki.h"
#include "opcua_clientsecuritysettings.h"
#include "opcua_securechannel.h"
#include "opcua_stringtable.h"
#include "opcua_timer.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_SECURECONNECTION_SANITY_CHECK 0x02348936u
#define OPCUA_SECURECONNECTION_WATCHDOG_INTERVAL 1000u
/* The shortest renew period: a server that grants a token lifetime of 0 (or
 * of a few milliseconds) would otherwise have the client renew, with an
 * asymmetric operation each time, hundreds of times a second. */
#define OPCUA_SECURECONNECTION_MIN_RENEW_INTERVAL 1000u

typedef enum _OpcUa_SecureConnectionState
{
    OpcUa_SecureConnectionState_Connecting = 1,
    OpcUa_SecureConnectionState_Opening = 2,
    OpcUa_SecureConnectionState_Connected = 3,
    OpcUa_SecureConnectionState_Disconnecting = 4,
    OpcUa_SecureConnectionState_Disconnected = 5,
    OpcUa_SecureConnectionState_Failed = 6
} OpcUa_SecureConnectionState;

/* Message kinds of pending requests. */
#define OpcUa_SecureConnection_Kind_Opn 1u
#define OpcUa_SecureConnection_Kind_Msg 3u

/* RequestType of SendOpenSecureChannelRequest. */
#define OpcUa_SecureConnection_Issue 0u
#define OpcUa_SecureConnection_Renew 1u

/* One request that waits for its response. */
typedef struct _OpcUa_SecureRequest
{
    OpcUa_Connection* Connection;
    OpcUa_Connection_PfnOnResponse* Callback;
    OpcUa_Void* CallbackData;
    OpcUa_UInt32 MessageKind;
    OpcUa_UInt32 RequestId;
    OpcUa_UInt32 SentAt;
    OpcUa_UInt32 Timeout; /* 0 and 0xFFFFFFFF: none */
} OpcUa_SecureRequest;

typedef struct _OpcUa_SecureConnection
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_Mutex Mutex;
    OpcUa_Boolean Renewing;
    OpcUa_Connection* TransportConnection; /* not owned */
    OpcUa_Connection_PfnOnNotify* Callback;
    OpcUa_Void* CallbackData;
    OpcUa_UInt32 State; /* OpcUa_SecureConnectionState */
    OpcUa_Encoder* Encoder;
    OpcUa_Decoder* Decoder;
    OpcUa_StringTable* NamespaceUris;
    OpcUa_EncodeableTypeTable* KnownTypes;
    OpcUa_SecureChannel* SecureChannel;
    OpcUa_ByteString* ClientCertificate;
    OpcUa_ByteString* ServerCertificate;
    OpcUa_Key* ClientPrivateKey;
    OpcUa_PKIProvider* PkiProvider;
    OpcUa_UInt32 NextRequestId;
    OpcUa_List* PendingRequests;
    OpcUa_Timer WatchdogTimer;
    OpcUa_UInt32 MessageSecurityMode;
    OpcUa_String* SecurityPolicyUri;
    OpcUa_UInt32 RequestedLifetime;
    OpcUa_Timer RenewTimer;
    OpcUa_String* Url;
    OpcUa_UInt32 MaxChunkCount;
    /* Own additions: the generic record handed out, and the renew period
     * (0 until the first good OPN response). */
    OpcUa_Connection* Generic;
    OpcUa_UInt32 RenewInterval;
} OpcUa_SecureConnection;

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_Create(OpcUa_Connection* pTransportConnection,
                                                            OpcUa_Encoder* pEncoder, OpcUa_Decoder* pDecoder,
                                                            OpcUa_StringTable* pNamespaceUris,
                                                            OpcUa_EncodeableTypeTable* pKnownTypes,
                                                            OpcUa_Connection** ppConnection);
/* Settings: an OpcUa_ClientSecuritySettings; uNetworkTimeout is passed on. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_Connect(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                                             OpcUa_ClientCredential* pSettings,
                                                             OpcUa_UInt32 uNetworkTimeout,
                                                             OpcUa_Connection_PfnOnNotify* pfnCallback,
                                                             OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_Disconnect(OpcUa_Connection* pConnection,
                                                                OpcUa_Boolean bNotify);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_BeginSendRequest(OpcUa_Connection* pConnection,
                                                                      OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_EndSendRequest(OpcUa_Connection* pConnection,
                                                                    OpcUa_OutputStream** ppOutputStream,
                                                                    OpcUa_UInt32 uTimeout,
                                                                    OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                                    OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_AbortSendRequest(OpcUa_Connection* pConnection,
                                                                      OpcUa_StatusCode uStatus, OpcUa_String* pReason,
                                                                      OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureConnection_Delete(OpcUa_Connection** ppConnection);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_GetChannelId(OpcUa_Connection* pConnection,
                                                                  OpcUa_UInt32* puChannelId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_GetCurrentTokenId(OpcUa_Connection* pConnection,
                                                                       OpcUa_UInt32* puTokenId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_GetSecurityToken(OpcUa_Connection* pConnection,
                                                                      OpcUa_ChannelSecurityToken** ppToken);
/* Take the first pending request of that id (or kind) out; null when none.
 * The caller owns the entry (OpcUa_Memory_Free). Always Good. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_RemoveSecureRequestById(OpcUa_Connection* pConnection,
                                                                             OpcUa_UInt32 uRequestId,
                                                                             OpcUa_SecureRequest** ppEntry);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_RemoveSecureRequestByType(OpcUa_Connection* pConnection,
                                                                               OpcUa_UInt32 uMessageKind,
                                                                               OpcUa_SecureRequest** ppEntry);

/* Internal operations, exported for tests. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_OnTransportEvent(OpcUa_Connection* pTransportConnection,
                                                                      OpcUa_Void* pCallbackData,
                                                                      OpcUa_ConnectionEvent eEvent,
                                                                      OpcUa_InputStream** ppStream,
                                                                      OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_SendOpenSecureChannelRequest(OpcUa_Connection* pConnection,
                                                                                  OpcUa_UInt32 uRequestType);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_CompletePendingRequests(OpcUa_Connection* pConnection,
                                                                             OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_WatchdogTimerCallback(OpcUa_Void* pvCallbackData,
                                                                           OpcUa_Timer hTimer,
                                                                           OpcUa_UInt32 msecElapsed);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_WatchdogTimerKillCallback(OpcUa_Void* pvCallbackData,
                                                                               OpcUa_Timer hTimer,
                                                                               OpcUa_UInt32 msecElapsed);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_RenewTimerCallback(OpcUa_Void* pvCallbackData,
                                                                        OpcUa_Timer hTimer,
                                                                        OpcUa_UInt32 msecElapsed);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureConnection_RenewTimerKillCallback(OpcUa_Void* pvCallbackData,
                                                                            OpcUa_Timer hTimer,
                                                                            OpcUa_UInt32 msecElapsed);
/* The watchdog's work with a chosen tick count: requests past their timeout
 * complete with BadTimeout, and the channel's previous token is retired for
 * responses once its lifetime and grace ran out. */
OPCUA_EXPORT OpcUa_Void OpcUa_SecureConnection_CheckTimeouts(OpcUa_Connection* pConnection, OpcUa_UInt32 uNow);

OPCUA_END_EXTERN_C

#endif
