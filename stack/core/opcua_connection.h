/* The abstract client connection: the client side of a transport (UA TCP,
 * HTTPS, or a secure connection layered over one of them). Callers go
 * through the dispatch functions below, which answer BadInvalidArgument for
 * a missing record or an empty slot. */
#ifndef OPCUA_CONNECTION_H_
#define OPCUA_CONNECTION_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_stream.h"
#include "opcua_string.h"

/* The function types below get C linkage along with the functions. The definitions in the source
   file take it over from these declarations, so that file must include this header and needs no
   linkage block of its own. */
OPCUA_BEGIN_EXTERN_C

/* What a connection reports to its owner. */
typedef enum _OpcUa_ConnectionEvent
{
    /* Zero is kept for no event, so a zeroed variable does not pass for a real one. */
    OpcUa_ConnectionEvent_Invalid = 0,
    OpcUa_ConnectionEvent_Connected = 1,
    /* The value 2 is not assigned, so the events are not consecutive: a table indexed by event
       needs nine entries for 0 to 8, and a loop over the range must allow for the gap. */
    OpcUa_ConnectionEvent_Disconnected = 3,
    OpcUa_ConnectionEvent_Response = 4,
    OpcUa_ConnectionEvent_ResponsePartial = 5,
    OpcUa_ConnectionEvent_ResponseAbort = 6,
    OpcUa_ConnectionEvent_SendQueueEmpty = 7,
    OpcUa_ConnectionEvent_Error = 8
} OpcUa_ConnectionEvent;

/* Named ahead of its members because the callback and slot types below take a pointer to the
   record, while the record in turn holds pointers to those slots. */
typedef struct _OpcUa_Connection OpcUa_Connection;

/* The client's security settings as the secure connection reads them; the
 * transports ignore them. */
typedef struct _OpcUa_ClientCredential OpcUa_ClientCredential;

/* State changes and incoming data of a connection. */
typedef OpcUa_StatusCode (OpcUa_Connection_PfnOnNotify)(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                                        OpcUa_ConnectionEvent eEvent, OpcUa_InputStream** ppInputStream,
                                                        OpcUa_StatusCode uOperationStatus);
/* The answer to one request. */
typedef OpcUa_StatusCode (OpcUa_Connection_PfnOnResponse)(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                                          OpcUa_StatusCode uStatus, OpcUa_InputStream** ppInputStream);

/* These are function types, not pointer types, which is why the slots and callback parameters add
   their own asterisk. An implementation must match the signature exactly, return type included.
   The callback given here serves the connection as a whole; the answer to a single request has its
   own callback, passed to EndSendRequest. */
typedef OpcUa_StatusCode (OpcUa_Connection_PfnConnect)(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                                       OpcUa_ClientCredential* pCredentials, OpcUa_UInt32 uSetting,
                                                       OpcUa_Connection_PfnOnNotify* pfnCallback,
                                                       OpcUa_Void* pCallbackData);
typedef OpcUa_StatusCode (OpcUa_Connection_PfnDisconnect)(OpcUa_Connection* pConnection, OpcUa_Boolean bNotifyOnComplete);
/* The stream comes back through ppOutputStream, since the return value is taken up by the status. */
typedef OpcUa_StatusCode (OpcUa_Connection_PfnBeginSendRequest)(OpcUa_Connection* pConnection,
                                                                OpcUa_OutputStream** ppOutputStream);
/* Takes the stream by address, as AbortSendRequest does, so the implementation can change the
   caller's pointer. Callers should look at that pointer again after the call instead of keeping a
   copy of the old value. */
typedef OpcUa_StatusCode (OpcUa_Connection_PfnEndSendRequest)(OpcUa_Connection* pConnection,
                                                              OpcUa_OutputStream** ppOutputStream,
                                                              OpcUa_UInt32 msecTimeout,
                                                              OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                              OpcUa_Void* pCallbackData);
typedef OpcUa_StatusCode (OpcUa_Connection_PfnAbortSendRequest)(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus,
                                                                OpcUa_String* pReason,
                                                                OpcUa_OutputStream** ppOutputStream);
typedef OpcUa_StatusCode (OpcUa_Connection_PfnGetReceiveBufferSize)(OpcUa_Connection* pConnection,
                                                                    OpcUa_UInt32* puBufferSize);
/* The one slot without a status: a failure while deleting cannot be reported to the caller. */
typedef OpcUa_Void (OpcUa_Connection_PfnDelete)(OpcUa_Connection** ppConnection);
typedef OpcUa_StatusCode (OpcUa_Connection_PfnAddToSendQueue)(OpcUa_Connection* pConnection,
                                                              OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
typedef OpcUa_StatusCode (OpcUa_Connection_PfnCheckProtocolVersion)(OpcUa_Connection* pConnection,
                                                                    OpcUa_UInt32 uProtocolVersion);

/* A connection may leave GetReceiveBufferSize, AddToSendQueue and
 * CheckProtocolVersion empty. */
struct _OpcUa_Connection
{
    /* The slots receive the connection record and not this handle, so an implementation gets at
       its own data by reading it from the record. The dispatch functions do not pass it on. */
    OpcUa_Handle Handle;
    /* Whoever builds a record must set every slot it does not fill to null. An empty slot is
       recognised only by being null, so leftover memory in one would be called as a function. */
    OpcUa_Connection_PfnConnect* Connect;
    OpcUa_Connection_PfnDisconnect* Disconnect;
    OpcUa_Connection_PfnBeginSendRequest* BeginSendRequest;
    OpcUa_Connection_PfnEndSendRequest* EndSendRequest;
    OpcUa_Connection_PfnAbortSendRequest* AbortSendRequest;
    OpcUa_Connection_PfnGetReceiveBufferSize* GetReceiveBufferSize;
    /* Delete stands before the last two slots, not at the end. An initializer that lists values by
       position has to follow this order, and moving a member means rebuilding all code that uses
       the record. */
    OpcUa_Connection_PfnDelete* Delete;
    /* A caller that needs to tell a connection without this operation from one that rejected the
       arguments must test the slot itself, because both can show up as BadInvalidArgument. */
    OpcUa_Connection_PfnAddToSendQueue* AddToSendQueue;
    OpcUa_Connection_PfnCheckProtocolVersion* CheckProtocolVersion;
};

/* pCredentials is of a type that is only declared here, so it can be passed along but not read.
   Code that fills it in needs the client security settings header, which includes this one. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_Connect(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                                       OpcUa_ClientCredential* pCredentials, OpcUa_UInt32 uSetting,
                                                       OpcUa_Connection_PfnOnNotify* pfnCallback,
                                                       OpcUa_Void* pCallbackData);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_Disconnect(OpcUa_Connection* pConnection,
                                                          OpcUa_Boolean bNotifyOnComplete);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_BeginSendRequest(OpcUa_Connection* pConnection,
                                                                OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_EndSendRequest(OpcUa_Connection* pConnection,
                                                              OpcUa_OutputStream** ppOutputStream,
                                                              OpcUa_UInt32 msecTimeout,
                                                              OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                              OpcUa_Void* pCallbackData);
/* The counterpart of EndSendRequest for a request that was begun but will not be completed;
   uStatus and pReason travel to the implementation with the stream. It takes no response callback. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_AbortSendRequest(OpcUa_Connection* pConnection,
                                                                OpcUa_StatusCode uStatus, OpcUa_String* pReason,
                                                                OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_GetReceiveBufferSize(OpcUa_Connection* pConnection,
                                                                    OpcUa_UInt32* puBufferSize);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_AddToSendQueue(OpcUa_Connection* pConnection,
                                                              OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Connection_CheckProtocolVersion(OpcUa_Connection* pConnection,
                                                                    OpcUa_UInt32 uProtocolVersion);
/* Nothing for a null pointer, a null connection or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Connection_Delete(OpcUa_Connection** ppConnection);

OPCUA_END_EXTERN_C

#endif
