/*
 * Forwards each operation on a connection to the function stored in that connection's own record,
 * so callers need not know which transport, or layer over one, they hold. Each function names its
 * slot by a pointer to member and does no checking or state keeping itself; the tests for a null
 * record and an empty slot belong to OpcUaRecordDispatch. A request starts with BeginSendRequest,
 * which hands out an output stream, and goes on to EndSendRequest or AbortSendRequest, which take
 * that stream by address.
 */
#include "opcua_connection.h"

#include "opcua_record_dispatch.h"

OpcUa_StatusCode OpcUa_Connection_Connect(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                          OpcUa_ClientCredential* pCredentials, OpcUa_UInt32 uSetting,
                                          OpcUa_Connection_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::Connect, pUrl, pCredentials, uSetting, pfnCallback, pCallbackData);
}

OpcUa_StatusCode OpcUa_Connection_Disconnect(OpcUa_Connection* pConnection, OpcUa_Boolean bNotifyOnComplete)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::Disconnect, bNotifyOnComplete);
}

OpcUa_StatusCode OpcUa_Connection_BeginSendRequest(OpcUa_Connection* pConnection, OpcUa_OutputStream** ppOutputStream)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::BeginSendRequest, ppOutputStream);
}

OpcUa_StatusCode OpcUa_Connection_EndSendRequest(OpcUa_Connection* pConnection, OpcUa_OutputStream** ppOutputStream,
                                                 OpcUa_UInt32 msecTimeout, OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                 OpcUa_Void* pCallbackData)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::EndSendRequest, ppOutputStream, msecTimeout, pfnCallback,
                pCallbackData);
}

OpcUa_StatusCode OpcUa_Connection_AbortSendRequest(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus,
                                                   OpcUa_String* pReason, OpcUa_OutputStream** ppOutputStream)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::AbortSendRequest, uStatus, pReason, ppOutputStream);
}

// On BadInvalidArgument from an empty slot nothing has written puBufferSize, so set a default
// before the call or test the status before reading the size.
OpcUa_StatusCode OpcUa_Connection_GetReceiveBufferSize(OpcUa_Connection* pConnection, OpcUa_UInt32* puBufferSize)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::GetReceiveBufferSize, puBufferSize);
}

OpcUa_StatusCode OpcUa_Connection_AddToSendQueue(OpcUa_Connection* pConnection, OpcUa_BufferList* pBufferList,
                                                 OpcUa_UInt32 uFlags)
{
    // With an empty slot no implementation ever sees pBufferList, so after that failure the
    // buffers are still the caller's to deal with.
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::AddToSendQueue, pBufferList, uFlags);
}

OpcUa_StatusCode OpcUa_Connection_CheckProtocolVersion(OpcUa_Connection* pConnection, OpcUa_UInt32 uProtocolVersion)
{
    return OpcUaRecordDispatch::call(pConnection, &OpcUa_Connection::CheckProtocolVersion, uProtocolVersion);
}

OpcUa_Void OpcUa_Connection_Delete(OpcUa_Connection** ppConnection)
{
    OpcUaRecordDispatch::destroy(ppConnection, &OpcUa_Connection::Delete);
}
