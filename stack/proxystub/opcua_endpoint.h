/* The server endpoint: one per URL the server listens on. It builds the
 * transport for its URL ("opc.tcp:" a UA TCP listener under a secure
 * listener, "https:" the HTTPS listener), decodes every complete request,
 * dispatches it through its service table and sends the response or a fault
 * back on the channel it came from. Secure channel events and request-level
 * failures reach one callback of the endpoint's owner. */
#ifndef OPCUA_ENDPOINT_H_
#define OPCUA_ENDPOINT_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_listener.h"
#include "opcua_mutex.h"
#include "opcua_semaphore.h"
#include "opcua_servicetable.h"
#include "opcua_servicetypes.h"
#include "opcua_string.h"
#include "opcua_securitypolicyconfiguration.h"
#include "opcua_securelistener.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _OpcUa_Endpoint_SerializerType
{
    OpcUa_Endpoint_SerializerType_Invalid = 0,
    OpcUa_Endpoint_SerializerType_Binary = 1,
    OpcUa_Endpoint_SerializerType_Xml = 2
} OpcUa_Endpoint_SerializerType;

typedef enum _eOpcUa_Endpoint_Event
{
    eOpcUa_Endpoint_Event_Invalid = 0,
    eOpcUa_Endpoint_Event_SecureChannelOpened = 1,
    eOpcUa_Endpoint_Event_SecureChannelClosed = 2,
    eOpcUa_Endpoint_Event_SecureChannelRenewed = 3,
    eOpcUa_Endpoint_Event_UnsupportedServiceRequested = 4,
    eOpcUa_Endpoint_Event_DecoderError = 5
} eOpcUa_Endpoint_Event;

/* The owner's callback; its result is ignored. */
typedef OpcUa_StatusCode (OpcUa_Endpoint_PfnEndpointCallback)(OpcUa_Endpoint* pEndpoint, OpcUa_Void* pCallbackData,
                                                              eOpcUa_Endpoint_Event eEvent, OpcUa_StatusCode uStatus,
                                                              OpcUa_UInt32 uSecureChannelId,
                                                              OpcUa_ByteString* pbsClientCertificate,
                                                              OpcUa_String* pSecurityPolicyUri,
                                                              OpcUa_UInt16 uSecurityMode);

#define OPCUA_ENDPOINT_STATE_OPEN 1
#define OPCUA_ENDPOINT_STATE_CLOSED 2

struct _OpcUa_Endpoint
{
    /* Written under Mutex by atomic stores; read under Mutex, or atomically
     * by a response sent outside the dispatch (OpcUa_Endpoint_EndSendResponse). */
    OpcUa_UInt32 State;
    OpcUa_String Url;
    OpcUa_UInt32 EncodingType; /* 0 binary */
    OpcUa_Endpoint_PfnEndpointCallback* pfnEndpointCallback;
    OpcUa_Void* pvEndpointCallbackData;
    OpcUa_Listener* TransportListener; /* UA TCP; none for "https:" */
    OpcUa_Listener* SecureListener;    /* the one the endpoint talks to */
    OpcUa_Encoder* Encoder;
    OpcUa_Decoder* Decoder;
    OpcUa_ServiceTable SupportedServices;
    OpcUa_Mutex Mutex;
    /* Requests being dispatched (decoded and handed to their service) in the
     * low bits, counted in and out atomically without Mutex; the top bit
     * (OPCUA_ENDPOINT_REQUESTS_WAITED) is set while a closing thread waits
     * for them, and a request then counts itself out under Mutex and posts
     * RequestsOut. Lock order: the locks the listener holds while it
     * delivers a request, then Mutex (a count-out takes it only while a
     * closing thread waits). A waiting thread sleeps on RequestsOut holding
     * no lock. */
    OpcUa_UInt32 RequestsInside;
    /* Threads waiting for the requests inside, and the semaphore they wait
     * on; both under Mutex. */
    OpcUa_UInt32 RequestsWaiters;
    OpcUa_Semaphore RequestsOut;
};

#define OPCUA_ENDPOINT_REQUESTS_WAITED 0x80000000u

/* One received request, handed to the service and the server as an opaque
 * handle. The output stream comes first, so that the context can stand for
 * the output stream reference in listener calls. */
typedef struct _OpcUa_Endpoint_RequestContext
{
    OpcUa_OutputStream* pOutputStream;
    OpcUa_ServiceType ServiceType;
    OpcUa_UInt32 SecureChannelId;
} OpcUa_Endpoint_RequestContext;

/* Serializer 1 (binary) only: 2 is BadNotImplemented, anything else
 * BadInvalidArgument. A null list of service rows means
 * OpcUa_SupportedServiceTypes. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_Create(OpcUa_Endpoint** ppEndpoint, OpcUa_UInt32 uSerializerType,
                                                    const OpcUa_ServiceType* const* ppServiceTypes);
/* The certificate, key, PKI configuration and policies are the caller's
 * and must outlive the endpoint. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_Open(OpcUa_Endpoint* pEndpoint, const OpcUa_CharA* sUrl,
                                                  OpcUa_Boolean bListenOnAllInterfaces,
                                                  OpcUa_Endpoint_PfnEndpointCallback* pfnEndpointCallback,
                                                  OpcUa_Void* pvEndpointCallbackData,
                                                  OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey,
                                                  OpcUa_Void* pPKIConfig, OpcUa_UInt32 uNoOfSecurityPolicies,
                                                  OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicies);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_Close(OpcUa_Endpoint* pEndpoint);
OPCUA_EXPORT OpcUa_Void OpcUa_Endpoint_Delete(OpcUa_Endpoint** ppEndpoint);
/* Frees the records the endpoint keeps for its next requests and responses
 * (a request record with its spare blocks, response records, a request
 * context): memory an idle endpoint need not hold. Any thread, no lock; the
 * next request makes its records anew. */
OPCUA_EXPORT OpcUa_Void OpcUa_Endpoint_FreeKeptRecords(OpcUa_Endpoint* pEndpoint);

/* An empty response record of the request's response type (the endpoint's
 * kept record when it has one with room), the caller's to fill and to free,
 * with OpcUa_Endpoint_DeleteResponse or OpcUa_EncodeableObject_Delete. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_BeginSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                               OpcUa_Void** ppResponse,
                                                               OpcUa_EncodeableType** ppResponseType);
/* Clears and frees a response record of the type made by
 * OpcUa_Endpoint_BeginSendResponse or OpcUa_EncodeableObject_Create (the
 * fault of OpcUa_ServerApi_CreateFault too), keeping its block for the
 * endpoint's next response when none is kept yet; *ppResponse becomes null.
 * Any thread, no lock; like the other response calls, never after
 * OpcUa_Endpoint_Delete. */
OPCUA_EXPORT OpcUa_Void OpcUa_Endpoint_DeleteResponse(OpcUa_Endpoint* pEndpoint, OpcUa_EncodeableType* pResponseType,
                                                      OpcUa_Void** ppResponse);
/* Ends the request: a good status encodes and sends the response, an
 * uncertain one ends it without a body, a bad one aborts it (Good). On Good
 * the context is gone and *phContext null; BadInvalidState on a closed
 * endpoint leaves the context to the caller, who cancels it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_EndSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext,
                                                             OpcUa_StatusCode uStatusCode, OpcUa_Void* pResponse,
                                                             OpcUa_EncodeableType* pResponseType);
/* Ends the request with a response whose body (its type id and fields)
 * may take at most uMaxBodySize bytes (0: no bound, as
 * OpcUa_Endpoint_EndSendResponse with Good). The encoder itself decides
 * while the response fits the first chunk of its message (no pass of its
 * own): a response within the bound is sent as OpcUa_Endpoint_EndSendResponse sends
 * it. Nothing leaves, the context stays the caller's and its message
 * starts again, when
 * - the body, written whole into the first chunk, exceeds the bound:
 *   BadResponseTooLarge, its size in *puBodySize (when given);
 * - the body needs more than one chunk, or the output cannot hold its
 *   first chunk back: BadWouldBlock; the caller measures the response
 *   (OpcUa_Endpoint_GetResponseSize) and ends it as it decides.
 * Any other outcome as OpcUa_Endpoint_EndSendResponse's. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_EndSendResponseWithin(OpcUa_Endpoint* pEndpoint, OpcUa_Handle* phContext,
                                                                   OpcUa_Void* pResponse,
                                                                   OpcUa_EncodeableType* pResponseType,
                                                                   OpcUa_UInt32 uMaxBodySize, OpcUa_UInt32* puBodySize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_CancelSendResponse(OpcUa_Endpoint* pEndpoint, OpcUa_StatusCode uStatus,
                                                                OpcUa_String* pReason, OpcUa_Handle* phContext);
/* The bytes the response's body (its type id and fields) takes when this
 * endpoint encodes it, measured without writing anything; a caller holding a
 * limit on responses checks it before it sends. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetResponseSize(OpcUa_Endpoint* pEndpoint, OpcUa_Void* pResponse,
                                                             OpcUa_EncodeableType* pResponseType,
                                                             OpcUa_UInt32* pSize);
/* The largest response body the client takes for the call of hContext, once
 * its response has begun (BeginSendResponse): the MaxMessageSize of its HEL
 * on a UA TCP channel; 0 when it set none or the transport has none. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetResponseLimit(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                              OpcUa_UInt32* puMaxBodySize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetServiceFunction(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                                OpcUa_PfnInvokeService** ppInvoke);
/* Replaces the non-null functions of the row; BadNotFound without a row. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_UpdateServiceFunctions(OpcUa_Endpoint* pEndpoint,
                                                                    OpcUa_UInt32 uRequestTypeId,
                                                                    OpcUa_PfnBeginInvokeService* pBeginInvoke,
                                                                    OpcUa_PfnInvokeService* pInvoke);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetCallbackData(OpcUa_Endpoint* pEndpoint, OpcUa_Void** ppvCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelId(OpcUa_Endpoint* pEndpoint,
                                                                       OpcUa_Handle hContext,
                                                                       OpcUa_UInt32* puSecureChannelId);
/* The policy URI is a view, valid while the channel (or HTTPS request)
 * lives. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetMessageSecureChannelSecurityPolicy(
    OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_GetPeerInfo(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext,
                                                         OpcUa_String* pPeerInfo);
/* One session more (bActive true) or one less (false) is active on the UA TCP
 * channel: the listener keeps channels without an active session on a short
 * leash (silence timeout, bounds per peer and in all). The server calls it
 * when a session is activated on the channel, and when that session moves to
 * another channel, is closed or times out, so that the count follows its
 * sessions. Good for HTTPS (no channel outlives a request);
 * BadSecureChannelIdInvalid for a channel that is gone. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Endpoint_NoteChannelSession(OpcUa_Endpoint* pEndpoint,
                                                               OpcUa_UInt32 uSecureChannelId, OpcUa_Boolean bActive);

/* The response bytes waiting to be sent on the UA TCP channel's connection
 * (a snapshot); 0 and Good for HTTPS, whose queues are counted per peer
 * address only (opcua_queuedresponses.h); BadSecureChannelIdInvalid for a
 * channel that is gone. */
OpcUa_StatusCode OpcUa_Endpoint_GetChannelQueuedBytes(OpcUa_Endpoint* pEndpoint, OpcUa_UInt32 uSecureChannelId,
                                                      OpcUa_UInt64* puBytes);

/* The word the server keeps with the UA TCP channel of a request (see
 * OpcUa_SecureChannel::RequestHint), for the request's thread while its
 * response has not gone (its stream holds the channel), to be read and
 * written atomically; null for HTTPS and for a context without a response
 * stream. */
OpcUa_UInt32* OpcUa_Endpoint_GetChannelRequestHint(OpcUa_Endpoint* pEndpoint, OpcUa_Handle hContext);

/* The listener callback and the secure channel callback it installs. */
OpcUa_StatusCode OpcUa_Endpoint_OnNotify(OpcUa_Listener* pListener, OpcUa_Void* pCallbackData,
                                         OpcUa_ListenerEvent eEvent, OpcUa_Handle hConnection,
                                         OpcUa_InputStream** ppInputStream, OpcUa_StatusCode uOperationStatus);
OpcUa_StatusCode OpcUa_Endpoint_OnSecureChannelEvent(OpcUa_UInt32 uSecureChannelId, eOpcUa_SecureChannel_Event eEvent,
                                                     OpcUa_StatusCode uStatus, OpcUa_ByteString* pbsClientCertificate,
                                                     OpcUa_String* pSecurityPolicyUri, OpcUa_UInt16 uSecurityMode,
                                                     OpcUa_Void* pCallbackData);

OPCUA_END_EXTERN_C

#endif
