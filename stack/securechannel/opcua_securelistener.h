/* The server side of UA Secure Conversation over a transport listener.
 *
 * Every new transport connection gets a secure channel record. OPN requests
 * are answered here (token issue and renewal, certificate validation, nonces,
 * keys), CLO closes the channel and the connection, MSG chunks are verified,
 * decrypted and collected, and each complete request is handed up to the
 * endpoint callback. Responses are written through secure output streams on
 * the request's channel.
 *
 * Threads and locks. The listener mutex serialises chunk processing and is
 * left while the endpoint handles a request. An OPN holds it only to find
 * its channel and mark it (OpnInProgress), and again to commit the
 * channel's Open or Renew: the peer's certificate is validated, its chunk
 * decrypted and verified, the keys derived, the secure channel callback
 * told and the answer signed and encrypted (under the channel's write
 * mutex) without it, so that one peer's OPN stalls no other client's
 * chunks. A connection may only be used
 * by another thread than the transport's socket thread while the channel's
 * write mutex is held and the channel still names the connection; the
 * ConnectionClosed event detaches the connection under that mutex, so that
 * the transport frees the connection only once nobody uses it. Lock order:
 * listener mutex, write mutex, channel list mutex, channel mutex; the
 * transport's connection mutex comes last. The bytes queued on all the
 * listener's connections (the bound iTcpListener_MaxQueuedBytesTotal) are
 * counted by atomic adds, each channel's under its write mutex and each
 * transport connection's under its mutex, and read with no lock: the count
 * adds no lock and no order.
 *
 * The callbacks run under none of these locks:
 * - the secure channel callback's Opened of a refused certificate
 *   (validateCertificate) and Opened or Renewed (answerOpn) while an OPN has
 *   left the listener mutex, before the write mutex is taken;
 * - its Closed of a CLO, gathered under the listener mutex (processClo) and
 *   told by ProcessMessage once it left the mutex;
 * - its Closed of a channel the timer removes (ChannelRemovedCallback) on the
 *   timer's thread, after the channel list mutex is left and before the
 *   connection closer takes the listener mutex (the platform timer itself
 *   runs every callback under its table's process-wide mutex);
 * - the endpoint callback: a request once processMsg left the listener mutex,
 *   the transport's Opened and Closed without it (the UA TCP transport tells
 *   Opened under its own listener mutex). */
#ifndef OPCUA_SECURELISTENER_H_
#define OPCUA_SECURELISTENER_H_

#include "opcua_platformdefs.h"
#include "opcua_crypto.h"
#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_listener.h"
#include "opcua_pki.h"
#include "opcua_securelistener_channelmanager.h"
#include "opcua_stringtable.h"

OPCUA_BEGIN_EXTERN_C

#define OPCUA_SECURELISTENER_SANITY_CHECK 0xA0A40F79u

typedef enum _OpcUa_SecureListenerState
{
    OpcUa_SecureListenerState_Open = 0,
    OpcUa_SecureListenerState_Closed = 1,
    OpcUa_SecureListenerState_Opening = 2
} OpcUa_SecureListenerState;

typedef enum _eOpcUa_SecureChannel_Event
{
    eOpcUa_SecureChannel_Event_Opened = 0,
    eOpcUa_SecureChannel_Event_Closed = 1,
    eOpcUa_SecureChannel_Event_Renewed = 2
} eOpcUa_SecureChannel_Event;

typedef OpcUa_StatusCode(OpcUa_SecureListener_PfnSecureChannelCallback)(
    OpcUa_UInt32 uSecureChannelId, eOpcUa_SecureChannel_Event eEvent, OpcUa_StatusCode uStatus,
    OpcUa_ByteString* pbsClientCertificate, OpcUa_String* pSecurityPolicyUri, OpcUa_UInt16 uMessageSecurityModes,
    OpcUa_Void* pCallbackData);

/* Request type ids known here. */
#define OPCUA_SECURELISTENER_OPENSECURECHANNELREQUEST 444u
#define OPCUA_SECURELISTENER_CLOSESECURECHANNELREQUEST 450u
#define OPCUA_SECURELISTENER_FINDSERVERSREQUEST 420u
#define OPCUA_SECURELISTENER_GETENDPOINTSREQUEST 426u

/* The most cipher blocks the ciphertext of an OPN request may have: one
 * with more is refused (BadRequestTooLarge) before any block is decrypted,
 * each block being a private-key operation (an OPN chunk of the full
 * receive size holds some 250 of them with a 2048-bit key).
 * The largest request a client needs: the sequence header (8 bytes); the
 * body, 117 bytes: its type id (4), a request header without audit entry id
 * and additional header (29), protocol version, request type, security mode
 * and lifetime (16), a nonce of at most 64 bytes with its length (68); the
 * padding size (at most 2) and the signature (at most 512 bytes, a 4096-bit
 * client key): 639 bytes, padded up to whole plain blocks. The smallest
 * plain block is 86 bytes (a 1024-bit server key under OAEP), so 8 blocks
 * carry such a request under every policy and key size; twice that leaves a
 * client at least 730 bytes for an audit entry id and an additional
 * header. */
#define OPCUA_SECURELISTENER_MAX_OPN_CIPHER_BLOCKS 16u

/* More queued response messages than this stop reading on the connection
 * until its queue is sent. */
#define OPCUA_SECURELISTENER_MAX_QUEUED_MESSAGES 10u

typedef struct _OpcUa_SecureListener
{
    OpcUa_UInt32 SanityCheck;
    OpcUa_Mutex Mutex;
    OpcUa_Listener* TransportListener;
    OpcUa_Listener_PfnOnNotify* Callback;
    OpcUa_Void* CallbackData;
    OpcUa_SecureListener_PfnSecureChannelCallback* SecureChannelCallback;
    OpcUa_Void* SecureChannelCallbackData;
    OpcUa_UInt32 State;
    OpcUa_SecureListener_ChannelManager* ChannelManager;
    OpcUa_SecureListener_PolicyManager* PolicyManager;
    OpcUa_PKIProvider* PKIProvider;
    OpcUa_Decoder* Decoder;
    OpcUa_Encoder* Encoder;
    OpcUa_StringTable* NamespaceUris;
    OpcUa_EncodeableTypeTable* KnownTypes;
    OpcUa_ByteString* ServerCertificate;
    OpcUa_Key ServerPrivateKey;
    OpcUa_UInt32 NextSecureChannelId;
    /* Own addition: the generic record that Create handed out. */
    OpcUa_Listener* Listener;
} OpcUa_SecureListener;

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_Create(
    OpcUa_Listener* pInnerListener, OpcUa_Decoder* pDecoder, OpcUa_Encoder* pEncoder, OpcUa_StringTable* pNamespaceUris,
    OpcUa_EncodeableTypeTable* pKnownTypes, OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey,
    OpcUa_Void* pPKIConfig, OpcUa_UInt32 nPolicyCount, OpcUa_Endpoint_SecurityPolicyConfiguration* pPolicies,
    OpcUa_SecureListener_PfnSecureChannelCallback* pfSecureChannelCallback, OpcUa_Void* pSecureChannelCallbackData,
    OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_Open(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                                        OpcUa_Boolean bListenOnAllInterfaces,
                                                        OpcUa_Listener_PfnOnNotify* pfnCallback,
                                                        OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_Close(OpcUa_Listener* pListener);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureListener_Delete(OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_BeginSendResponse(OpcUa_Listener* pListener,
                                                                     OpcUa_Handle hConnection,
                                                                     OpcUa_InputStream** ppInputStream,
                                                                     OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                                   OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_AbortSendResponse(OpcUa_Listener* pListener,
                                                                     OpcUa_StatusCode uStatus, OpcUa_String* pReason,
                                                                     OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelId(OpcUa_InputStream* pInputStream,
                                                                      OpcUa_UInt32* puSecureChannelId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetChannelId(OpcUa_Listener* pListener,
                                                                OpcUa_InputStream* pInputStream,
                                                                OpcUa_UInt32* puSecureChannelId);
/* Tells the listener that one session more (bActive true) or one less is
 * active on the channel: a channel without one is closed when it stays
 * silent and counts against the bounds on such channels
 * (iSecureListener_SessionlessTimeout, iSecureListener_MaxSessionlessChannels,
 * iSecureListener_MaxSessionlessPerPeer). The count never goes below 0.
 * BadInvalidArgument for another kind of listener, BadSecureChannelIdInvalid
 * for an unknown channel. */
OpcUa_StatusCode OpcUa_SecureListener_SetSessionActive(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
                                                      OpcUa_Boolean bActive);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(
    OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetPeerInfo(OpcUa_Listener* pListener,
                                                               OpcUa_UInt32 uSecureChannelId, OpcUa_String* pPeerInfo);
/* The response bytes the channel's connection has waiting to be sent (its
 * queue and the transport's), a snapshot taken under the channel's write
 * mutex. BadInvalidArgument for another kind of listener,
 * BadSecureChannelIdInvalid for an unknown channel. */
OpcUa_StatusCode OpcUa_SecureListener_ChannelQueuedBytes(OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
                                                        OpcUa_UInt64* puBytes);
/* The word the server keeps with the channel of a response's stream
 * (OpcUa_SecureChannel::RequestHint), valid while the stream lives (it
 * holds the channel); null for another kind of listener or stream. */
OpcUa_UInt32* OpcUa_SecureListener_ChannelRequestHint(OpcUa_Listener* pListener, OpcUa_OutputStream* pOutputStream);
/* The response bytes all the listener's connections have waiting to be
 * sent, in their channels' queues and (UA TCP) the transport's send queues:
 * what iTcpListener_MaxQueuedBytesTotal bounds. Without a lock, a snapshot;
 * 0 for another kind of listener. */
OPCUA_EXPORT OpcUa_UInt64 OpcUa_SecureListener_QueuedBytes(OpcUa_Listener* pListener);

/* Installed callbacks. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_OnTransportEvent(OpcUa_Listener* pInnerListener,
                                                                    OpcUa_Void* pCallbackData,
                                                                    OpcUa_ListenerEvent eEvent,
                                                                    OpcUa_Handle hConnection,
                                                                    OpcUa_InputStream** ppInputStream,
                                                                    OpcUa_StatusCode uOperationStatus);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureListener_ChannelRemovedCallback(OpcUa_SecureChannel* pChannel,
                                                                    OpcUa_Void* pCallbackData);

/* Steps of the receive path (internal, reachable for tests). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ProcessMessage(OpcUa_Listener* pListener,
                                                                  OpcUa_Handle hConnection,
                                                                  OpcUa_InputStream** ppChunkStream,
                                                                  OpcUa_Boolean bIsFinal);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_OnConnectionError(OpcUa_Listener* pListener,
                                                                     OpcUa_Handle hConnection,
                                                                     OpcUa_StatusCode uStatus);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ReadRequest(OpcUa_SecureListener* pSecureListener,
                                                               OpcUa_InputStream* pMessageStream,
                                                               OpcUa_UInt32 uExpectedTypeId, OpcUa_Void** ppRequest,
                                                               OpcUa_EncodeableType** ppType);

OPCUA_END_EXTERN_C

#endif
