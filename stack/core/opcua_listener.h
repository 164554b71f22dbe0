/* The abstract listener: the server side of a transport. Callers go through
 * the dispatch functions below, which answer BadInvalidArgument for a missing
 * record or an empty slot. */
#ifndef OPCUA_LISTENER_H_
#define OPCUA_LISTENER_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_stream.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

/* What a listener reports to its owner. */
typedef enum _OpcUa_ListenerEvent
{
    /* Zero stands for no real event, so a zeroed variable is not mistaken for one. */
    OpcUa_ListenerEvent_Invalid = 0,
    OpcUa_ListenerEvent_Opened = 1,
    OpcUa_ListenerEvent_Closed = 2,
    OpcUa_ListenerEvent_ConnectionOpened = 3,
    OpcUa_ListenerEvent_ConnectionClosed = 4,
    OpcUa_ListenerEvent_Request = 5,
    OpcUa_ListenerEvent_RequestPartial = 6,
    OpcUa_ListenerEvent_RequestAbort = 7,
    OpcUa_ListenerEvent_SendQueueEmpty = 8,
    /* The numbers are written out because owners compiled separately compare against them. A new
       event takes the next free number, 10, and leaves the others as they are. */
    OpcUa_ListenerEvent_UnexpectedEvent = 9
} OpcUa_ListenerEvent;

/* Declared ahead of its body because the callback and slot types below take a pointer to the
   record, while the body in turn needs those types. */
typedef struct _OpcUa_Listener OpcUa_Listener;

/* State changes, connections and requests of a listener. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnOnNotify)(OpcUa_Listener* pListener, OpcUa_Void* pCallbackData,
                                                      OpcUa_ListenerEvent eEvent, OpcUa_Handle hConnection,
                                                      OpcUa_InputStream** ppInputStream,
                                                      OpcUa_StatusCode uOperationStatus);

/* This and the following typedefs name function types, not pointers, so the star is written where
   a slot or parameter is declared. An implementation that reports events after Open has returned
   has to keep both pfnCallback and pCallbackData, as the callback expects the latter back. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnOpen)(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                                  OpcUa_Boolean bListenOnAllInterfaces,
                                                  OpcUa_Listener_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData);
/* Takes no connection: it concerns the listener as a whole, whereas CloseConnection names one
   connection and a status for it. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnClose)(OpcUa_Listener* pListener);
/* The streams are passed by the address of the caller's pointers, so an implementation can set or
   clear them. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnBeginSendResponse)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                               OpcUa_InputStream** ppInputStream,
                                                               OpcUa_OutputStream** ppOutputStream);
/* No connection handle is given here or to AbortSendResponse, so an implementation that needs the
   connection has to find it through the output stream. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnEndSendResponse)(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                             OpcUa_OutputStream** ppOutputStream);
typedef OpcUa_StatusCode (OpcUa_Listener_PfnAbortSendResponse)(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                               OpcUa_String* pReason,
                                                               OpcUa_OutputStream** ppOutputStream);
/* The size comes back through puBufferSize because the return value is taken by the status; read
   it after a good status. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnGetReceiveBufferSize)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                                  OpcUa_UInt32* puBufferSize);
/* No dispatch function guards this slot, so the caller has to check the record and the slot for
   null before calling it. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnCloseConnection)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                             OpcUa_StatusCode uStatus);
/* Returns nothing, so an implementation cannot report a failure while deleting. */
typedef OpcUa_Void (OpcUa_Listener_PfnDelete)(OpcUa_Listener** ppListener);
typedef OpcUa_StatusCode (OpcUa_Listener_PfnAddToSendQueue)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                            OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
typedef OpcUa_StatusCode (OpcUa_Listener_PfnGetPeerInfo)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                         OpcUa_String* pPeerInfo);
/* There is no out-parameter: the verdict on the version is the returned status. A listener without
   this slot answers BadInvalidArgument through the dispatch function, so that code alone does not
   prove that the version was refused. */
typedef OpcUa_StatusCode (OpcUa_Listener_PfnCheckProtocolVersion)(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                                  OpcUa_UInt32 uProtocolVersion);

/* The table that an implementation fills in and callers reach through the dispatch functions. A
   slot may stay null when the operation is not offered, so a record should be zeroed before it is
   filled; an uninitialised slot would not look empty. The order of the members fixes their
   offsets, so code built against another order would call the wrong function. */
struct _OpcUa_Listener
{
    /* For the implementation's own state; the dispatch functions do not name it. */
    OpcUa_Handle Handle;
    OpcUa_Listener_PfnOpen* Open;
    OpcUa_Listener_PfnClose* Close;
    OpcUa_Listener_PfnBeginSendResponse* BeginSendResponse;
    OpcUa_Listener_PfnEndSendResponse* EndSendResponse;
    OpcUa_Listener_PfnAbortSendResponse* AbortSendResponse;
    OpcUa_Listener_PfnGetReceiveBufferSize* GetReceiveBufferSize;
    /* no dispatch function: its callers use the slot directly */
    OpcUa_Listener_PfnCloseConnection* CloseConnection;
    /* Stands in the middle of the record and not at its end, so the order here differs from that
       of the functions below. */
    OpcUa_Listener_PfnDelete* Delete;
    OpcUa_Listener_PfnAddToSendQueue* AddToSendQueue;
    OpcUa_Listener_PfnGetPeerInfo* GetPeerInfo;
    /* A further slot belongs after this one: inserted higher up, it would shift the offsets of
       those below it. Code that creates records has to be rebuilt in either case, as the size
       changes. */
    OpcUa_Listener_PfnCheckProtocolVersion* CheckProtocolVersion;
};

/* BadInvalidArgument also for a null callback (the listener is not called). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_Open(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                                  OpcUa_Boolean bListenOnAllInterfaces,
                                                  OpcUa_Listener_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData);
/* The record itself remains after this call; OpcUa_Listener_Delete is the separate step that
   disposes of it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_Close(OpcUa_Listener* pListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_BeginSendResponse(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                               OpcUa_InputStream** ppInputStream,
                                                               OpcUa_OutputStream** ppOutputStream);
/* Takes the address of the stream pointer, as does AbortSendResponse, so the caller should look at
   the pointer again after the call before using it. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                             OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_AbortSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                               OpcUa_String* pReason,
                                                               OpcUa_OutputStream** ppOutputStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_GetReceiveBufferSize(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                                  OpcUa_UInt32* puBufferSize);
/* uFlags reaches the implementation unchanged; its meaning is not set by this interface. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_AddToSendQueue(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                            OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags);
/* The text is written to a string object that the caller provides. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_GetPeerInfo(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                         OpcUa_String* pPeerInfo);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Listener_CheckProtocolVersion(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                                  OpcUa_UInt32 uProtocolVersion);
/* Nothing for a null pointer, a null listener or an empty slot. */
OPCUA_EXPORT OpcUa_Void OpcUa_Listener_Delete(OpcUa_Listener** ppListener);

OPCUA_END_EXTERN_C

#endif
