/*
 * Forwards the calls on a listener to the function slots of its record. Each function names its
 * slot by a member pointer and hands the record, the slot and the remaining arguments to
 * OpcUaRecordDispatch, so the handling of a missing record or an empty slot is kept in one place.
 * Nothing is stored here; state lives with the implementation behind the record.
 */
#include "opcua_listener.h"

#include "opcua_record_dispatch.h"

OpcUa_StatusCode OpcUa_Listener_Open(OpcUa_Listener* pListener, OpcUa_String* pUrl,
                                     OpcUa_Boolean bListenOnAllInterfaces, OpcUa_Listener_PfnOnNotify* pfnCallback,
                                     OpcUa_Void* pCallbackData)
{
    // The implementation can therefore count on a callback that is not null and need not test it
    // before reporting an event.
    if (pfnCallback == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The slot is passed as a member pointer rather than read here, since reading it from a null
    // record would fail before the dispatcher could answer.
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::Open, pUrl, bListenOnAllInterfaces, pfnCallback, pCallbackData);
}

OpcUa_StatusCode OpcUa_Listener_Close(OpcUa_Listener* pListener)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::Close);
}

// The handle and the stream pointers are passed on without a check of their own in this function,
// so their validation is left to the implementation.
OpcUa_StatusCode OpcUa_Listener_BeginSendResponse(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                  OpcUa_InputStream** ppInputStream,
                                                  OpcUa_OutputStream** ppOutputStream)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::BeginSendResponse, hConnection, ppInputStream, ppOutputStream);
}

// uStatus is an input for the implementation; the returned status tells how the call itself went,
// and the two can differ.
OpcUa_StatusCode OpcUa_Listener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                OpcUa_OutputStream** ppOutputStream)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::EndSendResponse, uStatus, ppOutputStream);
}

OpcUa_StatusCode OpcUa_Listener_AbortSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                  OpcUa_String* pReason, OpcUa_OutputStream** ppOutputStream)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::AbortSendResponse, uStatus, pReason, ppOutputStream);
}

OpcUa_StatusCode OpcUa_Listener_GetReceiveBufferSize(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                     OpcUa_UInt32* puBufferSize)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::GetReceiveBufferSize, hConnection, puBufferSize);
}

OpcUa_StatusCode OpcUa_Listener_AddToSendQueue(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                               OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::AddToSendQueue, hConnection, pBufferList, uFlags);
}

OpcUa_StatusCode OpcUa_Listener_GetPeerInfo(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                            OpcUa_String* pPeerInfo)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::GetPeerInfo, hConnection, pPeerInfo);
}

OpcUa_StatusCode OpcUa_Listener_CheckProtocolVersion(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                     OpcUa_UInt32 uProtocolVersion)
{
    return OpcUaRecordDispatch::call(pListener, &OpcUa_Listener::CheckProtocolVersion, hConnection, uProtocolVersion);
}

// The address of the caller's pointer is passed, not the record, so that the pointer itself can be
// changed by the deletion.
OpcUa_Void OpcUa_Listener_Delete(OpcUa_Listener** ppListener)
{
    OpcUaRecordDispatch::destroy(ppListener, &OpcUa_Listener::Delete);
}
