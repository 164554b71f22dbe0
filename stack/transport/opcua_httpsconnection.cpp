/*
 * Carries an OPC UA client's requests as HTTPS POST messages over a fixed array of request slots,
 * each with its own mutex, state, socket and send queue. Connect opens the first socket.
 * BeginSendRequest reserves a slot and hands out a stream, EndSendRequest sends it or opens a
 * socket for it, and socket events then move the slot on until the response callback has been
 * given its answer and the slot is idle again. A watchdog timer ends requests that run out of time
 * and closes idle sockets. The connection mutex is taken before a slot's mutex, the certificate
 * mutex comes last, and callbacks run after these are released, since they may call back into the
 * connection.
 */
#include "opcua_httpsconnection.h"

#include <string.h>

#include "opcua_clientsecuritysettings.h"
#include "opcua_httpsstream.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_p_pkifactory.h"
#include "opcua_platform_access.h"
#include "opcua_record_handle.h"
#include "opcua_utilities.h"

namespace {

// Each header ends in its own CRLF because more are added after these: BeginSendRequest sets the
// host and the security policy on the stream. Keep-alive fits the slot life cycle, where a socket
// goes back to idle after a response and carries the next request.
const OpcUa_CharA kRequestHeaders[] = "User-Agent: " OPCUA_HTTPS_USER_AGENT "\r\n"
                                      "Connection: keep-alive\r\n"
                                      "Content-Type: application/octet-stream\r\n";

// Gives the HTTPS record behind a generic connection. The public functions test the result for
// null before they touch the record.
OpcUa_HttpsConnection* ConnectionOf(OpcUa_Connection* pConnection)
{
    return OpcUaRecordHandle::of<OpcUa_HttpsConnection>(pConnection, OPCUA_HTTPSCONNECTION_SANITY);
}

bool TimedOut(OpcUa_UInt32 uStartTick, OpcUa_UInt32 uLimit, OpcUa_UInt32 uNow)
{
    // The unsigned subtraction stays right when the tick counter wraps: from start 0xFFFFFF00 to
    // now 0x00000100 it gives 0x200, so 512 ms have passed. A time exactly at the limit counts as
    // timed out. It holds only while uNow is not older than uStartTick, otherwise the difference
    // becomes huge.
    return (OpcUa_UInt32)(uNow - uStartTick) >= uLimit;
}

/* A response callback taken out of its slot, to be called once the locks
 * are released. */
struct PendingCall
{
    // Null when nobody waited on the slot; Call then does nothing.
    OpcUa_Connection_PfnOnResponse* pfnCallback;
    OpcUa_Void* pCallbackData;
    OpcUa_StatusCode uStatus;
};

// Needs the slot's mutex, except where no other thread can reach the slot. Reading and clearing in
// one step lets a request be answered once: a response, a timeout, a socket failure and a
// disconnect may compete for the callback, and whoever comes second finds null.
PendingCall TakeCallback(OpcUa_HttpsConnection_Request* pRequest, OpcUa_StatusCode uStatus)
{
    PendingCall call = {pRequest->pfnCallback, pRequest->pCallbackData, uStatus};
    pRequest->pfnCallback = OpcUa_Null;
    pRequest->pCallbackData = OpcUa_Null;
    return call;
}

// Passes a null response stream, so this is the way to end a request without an answer.
// ReadEventHandler makes its own call because it has a stream to hand over.
void Call(OpcUa_HttpsConnection* pConnection, const PendingCall& call)
{
    if (call.pfnCallback != OpcUa_Null)
    {
        call.pfnCallback(pConnection->pGeneric, call.pCallbackData, call.uStatus, OpcUa_Null);
    }
}

/* Ends what the slot holds: its socket, a request waiting for the socket,
 * the response being read and the send queue. The slot is free after it. */
void ResetSlot(OpcUa_HttpsConnection_Request* pRequest)
{
    if (pRequest->Socket != OpcUa_Null)
    {
        OpcUa_Socket_Close(pRequest->Socket);
        pRequest->Socket = OpcUa_Null;
    }
    // Only in this state does the slot own the request stream. While a caller is still writing,
    // the stream is the caller's and pRequestStream must stay set, so that a later EndSendRequest
    // finds the slot, sees it closed and answers BadConnectionClosed, or AbortSendRequest can
    // release it.
    if (pRequest->State == OPCUA_HTTPS_REQUEST_CONNECTINGWITHREQUEST)
    {
        OpcUa_HttpsStream_Delete(&pRequest->pRequestStream);
    }
    pRequest->State = OPCUA_HTTPS_REQUEST_CLOSED;
    OpcUa_HttpsStream_Delete(&pRequest->pResponseStream);
    OpcUa_HttpsSendQueue_Clear(&pRequest->pSendQueue);
}

// Needs the slot's mutex, held until the slot's new state is set. The slot itself is the user data
// of both callbacks and its Socket field receives the handle, so an event that arrives on another
// thread straight away waits for the mutex and then finds a matching socket.
OpcUa_StatusCode OpenSocket(OpcUa_HttpsConnection* pConnection, OpcUa_HttpsConnection_Request* pRequest)
{
    OpcUa_CharA* sUrl = OpcUa_String_GetRawString(&pConnection->Url);
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerCreateSslClient(pConnection->SocketManager, sUrl, 0, &pConnection->ClientCertificate,
                                              &pConnection->ClientPrivateKey, pConnection->pPKIConfig,
                                              OpcUa_HttpsConnection_EventCallback,
                                              OpcUa_HttpsConnection_SslEventHandler, pRequest, &pRequest->Socket);
    });
}

/* The connection callback as it stands: connect sets it and delete clears
 * it under the connection mutex, from other threads than the socket
 * events that report through it. */
void CallbackOf(OpcUa_HttpsConnection* pConnection, OpcUa_Connection_PfnOnNotify** ppfnCallback,
                OpcUa_Void** ppCallbackData)
{
    // Both values are read under one lock so that a function is never paired with the data of
    // another Connect call.
    OpcUa_Mutex_Lock(pConnection->Mutex);
    *ppfnCallback = pConnection->pfnCallback;
    *ppCallbackData = pConnection->pCallbackData;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
}

/* Called without a slot's mutex (the connection mutex comes first). */
void NotifyConnection(OpcUa_HttpsConnection* pConnection, OpcUa_ConnectionEvent eEvent, OpcUa_StatusCode uStatus)
{
    OpcUa_Connection_PfnOnNotify* pfnCallback = OpcUa_Null;
    OpcUa_Void* pCallbackData = OpcUa_Null;
    // The pair is copied and the mutex released before the call, so the callback is free to
    // disconnect or send from within it.
    CallbackOf(pConnection, &pfnCallback, &pCallbackData);
    if (pfnCallback != OpcUa_Null)
    {
        pfnCallback(pConnection->pGeneric, pCallbackData, eEvent, OpcUa_Null, uStatus);
    }
}

/* Ends the slot with the status: its callback gets the status; when it is
 * the connection's own slot the connection goes too. Called with the
 * slot's mutex held, which it releases. */
void CloseRequest(OpcUa_HttpsConnection_Request* pRequest, OpcUa_StatusCode uStatus)
{
    // The connection pointer, the callback and the notify flag are all read before the mutex is
    // released, because the slot may be taken by another request right after it.
    OpcUa_HttpsConnection* pConnection = pRequest->pConnection;
    ResetSlot(pRequest);
    const PendingCall call = TakeCallback(pRequest, uStatus);
    const bool bNotify = pRequest->NotifyConnection != OpcUa_False;
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    Call(pConnection, call);
    // Disconnect locks the connection mutex and then each slot, so calling it with this slot's
    // mutex still held would turn the lock order round and could deadlock with the watchdog.
    if (bNotify)
    {
        OpcUa_HttpsConnection_Disconnect(pConnection->pGeneric, OpcUa_True);
    }
}

// Runs when a slot's socket is connected. A slot opened by EndSendRequest sends its waiting
// request now; the slot opened by Connect just becomes idle. The result of Connect is reported to
// the connection callback after the slot's mutex is released.
OpcUa_StatusCode ConnectEventHandler(OpcUa_HttpsConnection_Request* pRequest, OpcUa_Socket hSocket)
{
    OpcUa_HttpsConnection* pConnection = pRequest->pConnection;
    OpcUa_Mutex_Lock(pRequest->Mutex);
    // The slot may have closed this socket, or even opened another, while the event was on its
    // way. Comparing handles under the mutex keeps a late event from changing the state of the
    // socket that came after; the other event handlers begin the same way.
    if (pRequest->Socket != hSocket)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    if (pRequest->State == OPCUA_HTTPS_REQUEST_CONNECTINGWITHREQUEST)
    {
        OpcUa_OutputStream* pStream = pRequest->pRequestStream;
        // The stream is moved out of the slot before it is sent, so ResetSlot cannot delete it a
        // second time if sending fails.
        pRequest->pRequestStream = OpcUa_Null;
        pRequest->State = OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE;
        // The stream was created while the slot had no socket, so it gets one only here.
        OpcUa_HttpsStream_SetSocket(pStream, hSocket);
        uStatus = OpcUa_HttpsSendQueue_Send(&pRequest->pSendQueue, pStream);
        OpcUa_HttpsStream_Delete(&pStream);
        // Not a failure: the socket takes no more for now, and the send queue goes on in
        // WriteEventHandler when the socket can be written again.
        if (uStatus == OpcUa_BadWouldBlock)
        {
            uStatus = OpcUa_Good;
        }
    }
    else if (pRequest->State == OPCUA_HTTPS_REQUEST_CONNECTING)
    {
        pRequest->State = OPCUA_HTTPS_REQUEST_IDLE;
        // For an idle slot StartTick marks the beginning of the idle time, for a slot with a
        // request the beginning of its timeout.
        pRequest->StartTick = OpcUa_GetTickCount();
    }
    // ConnectPending is read and cleared under the mutex, so one Connect call brings one Connected
    // event, even if this slot's socket is opened again later.
    const bool bReport = pRequest->NotifyConnection && pRequest->ConnectPending;
    pRequest->ConnectPending = OpcUa_False;
    if (OpcUa_IsBad(uStatus))
    {
        /* the request could not be sent: the slot ends (and reports it) */
        const bool bNotify = pRequest->NotifyConnection != OpcUa_False;
        // Cleared first so that CloseRequest ends just this slot and does not disconnect the whole
        // connection; a connect still pending is then answered below with the bad status.
        pRequest->NotifyConnection = OpcUa_False;
        CloseRequest(pRequest, uStatus);
        if (bReport && bNotify)
        {
            NotifyConnection(pConnection, OpcUa_ConnectionEvent_Connected, uStatus);
        }
        // Good, because the failure has already been handed to the callbacks and the slot is
        // closed.
        return OpcUa_Good;
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    if (bReport)
    {
        NotifyConnection(pConnection, OpcUa_ConnectionEvent_Connected, uStatus);
    }
    return OpcUa_Good;
}

// Collects a response over as many read events as it takes, then frees the slot and hands the
// stream to the waiting callback. The slot is idle or closed before the callback runs, so the
// callback can send its next request at once.
OpcUa_StatusCode ReadEventHandler(OpcUa_HttpsConnection_Request* pRequest, OpcUa_Socket hSocket)
{
    OpcUa_HttpsConnection* pConnection = pRequest->pConnection;
    OpcUa_Mutex_Lock(pRequest->Mutex);
    if (pRequest->Socket != hSocket)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    // The first bytes of a response create the stream; it stays in the slot between events until
    // the message is complete.
    if (pRequest->pResponseStream == OpcUa_Null)
    {
        uStatus = OpcUa_HttpsStream_CreateInput(hSocket, OPCUA_HTTPS_MESSAGETYPE_RESPONSE, &pRequest->pResponseStream);
        if (OpcUa_IsBad(uStatus))
        {
            CloseRequest(pRequest, uStatus);
            return uStatus;
        }
    }
    uStatus = OpcUa_HttpsStream_DataReady(pRequest->pResponseStream);
    // The message is not complete yet. The stream keeps what has been read and the next read event
    // continues with it.
    if (uStatus == OpcUa_GoodCallAgain)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_GoodCallAgain;
    }
    if (OpcUa_IsBad(uStatus))
    {
        CloseRequest(pRequest, uStatus);
        return OpcUa_Good;
    }
    // From here the stream belongs to this function alone. With the slot's field cleared, the next
    // response gets a fresh stream and ResetSlot below cannot delete this one.
    OpcUa_InputStream* pStream = pRequest->pResponseStream;
    pRequest->pResponseStream = OpcUa_Null;

    OpcUa_String name, value;
    OpcUa_String_Initialize(&name);
    OpcUa_String_Initialize(&value);
    OpcUa_String_AttachReadOnly(&name, "Connection");
    // Read before the callback gets the stream, since the callback may take it over. The header
    // decides further down whether the socket can be kept.
    const bool bClose = OpcUa_HttpsStream_GetHeader(pStream, &name, OpcUa_False, &value) == OpcUa_Good &&
                        OpcUa_HttpsString_EqualsIgnoreCase(&value, "close", 5);
    PendingCall call = {OpcUa_Null, OpcUa_Null, OpcUa_Good};
    if (pRequest->State == OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE)
    {
        // Stays 0 if no status can be read, which MapHttpStatus turns into Bad.
        OpcUa_UInt32 uHttpStatus = 0;
        OpcUa_HttpsStream_GetStatusCode(pStream, &uHttpStatus);
        OpcUa_String_AttachReadOnly(&name, "Content-Type");
        // The value must be these 24 characters exactly. A type with a parameter behind it, or
        // written in other case, does not count as binary, and a 200 response then ends as
        // BadEncodingError.
        const bool bBinary = OpcUa_HttpsStream_GetHeader(pStream, &name, OpcUa_False, &value) == OpcUa_Good &&
                             OpcUa_String_StrSize(&value) == 24 &&
                             memcmp(OpcUa_String_GetRawString(&value), "application/octet-stream", 24) == 0;
        call = TakeCallback(pRequest, OpcUa_HttpsConnection_MapHttpStatus(uHttpStatus, bBinary ? 1 : 0));
        pRequest->State = OPCUA_HTTPS_REQUEST_IDLE;
        // The idle time that the watchdog measures starts with the end of the response.
        pRequest->StartTick = OpcUa_GetTickCount();
    }
    /* an answer nobody asked for is dropped; a close is honoured unless a
     * request is being written on the socket */
    if (bClose && pRequest->State == OPCUA_HTTPS_REQUEST_IDLE)
    {
        // The slot closes without an event to the connection callback: the connection as a whole
        // lives on, and BeginSendRequest can pick this closed slot and have a new socket opened.
        ResetSlot(pRequest);
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    if (call.pfnCallback != OpcUa_Null)
    {
        // The callback gets the address of the stream pointer and can keep the stream by setting
        // it to null. With a bad status it gets no stream at all.
        call.pfnCallback(pConnection->pGeneric, call.pCallbackData, call.uStatus,
                         call.uStatus == OpcUa_Good ? &pStream : OpcUa_Null);
    }
    // Still set when the callback left the stream here, when the status was bad or when nobody
    // waited for the response; it is then closed and deleted.
    if (pStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(pStream);
        OpcUa_HttpsStream_Delete(&pStream);
    }
    return OpcUa_Good;
}

// Sends what the queue could not get rid of earlier. A write failure of whatever kind reaches the
// waiting callback as BadCommunicationError, and the slot is closed.
OpcUa_StatusCode WriteEventHandler(OpcUa_HttpsConnection_Request* pRequest, OpcUa_Socket hSocket)
{
    OpcUa_Mutex_Lock(pRequest->Mutex);
    if (pRequest->Socket != hSocket)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_Good;
    }
    const OpcUa_StatusCode uStatus = OpcUa_HttpsSendQueue_Write(&pRequest->pSendQueue, hSocket);
    if (OpcUa_IsBad(uStatus))
    {
        CloseRequest(pRequest, OpcUa_BadCommunicationError);
        return OpcUa_Good;
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    return uStatus;
}

// Handles both a closed and a failed socket. A request on the slot gets BadCommunicationError. If
// the slot is the one Connect opened, the connection is taken down too, and the event sent depends
// on whether Connect was still waiting for its answer.
OpcUa_StatusCode ExceptEventHandler(OpcUa_HttpsConnection_Request* pRequest, OpcUa_Socket hSocket)
{
    OpcUa_HttpsConnection* pConnection = pRequest->pConnection;
    OpcUa_Mutex_Lock(pRequest->Mutex);
    if (pRequest->Socket != hSocket)
    {
        /* a socket the slot already let go of */
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_Good;
    }
    // Read before the flag is cleared below: it tells a connect that failed from a connection that
    // was lost later.
    const bool bConnecting = pRequest->ConnectPending != OpcUa_False;
    ResetSlot(pRequest);
    const PendingCall call = TakeCallback(pRequest, OpcUa_BadCommunicationError);
    const bool bNotify = pRequest->NotifyConnection != OpcUa_False;
    pRequest->ConnectPending = OpcUa_False;
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    Call(pConnection, call);
    if (bNotify)
    {
        if (bConnecting)
        {
            // Disconnects silently and then reports Connected with a bad status, so a connect that
            // failed gets one event as its answer and no Disconnected for a connection that was
            // never up.
            OpcUa_HttpsConnection_Disconnect(pConnection->pGeneric, OpcUa_False);
            NotifyConnection(pConnection, OpcUa_ConnectionEvent_Connected, OpcUa_BadCommunicationError);
        }
        else
        {
            OpcUa_HttpsConnection_Disconnect(pConnection->pGeneric, OpcUa_True);
        }
    }
    return OpcUa_Good;
}

/* The size of the first DER element (a certificate) of the bytes, or the
 * whole length when it cannot be read as one. */
OpcUa_Int32 FirstElementSize(const OpcUa_ByteString& bytes)
{
    // 0x30 is the DER tag of a SEQUENCE, with which a certificate begins. Empty or foreign bytes
    // are not split but compared over their whole length.
    if (bytes.Length < 2 || bytes.Data == OpcUa_Null || bytes.Data[0] != 0x30)
    {
        return bytes.Length;
    }
    const OpcUa_Byte first = bytes.Data[1];
    OpcUa_Int64 iSize;
    OpcUa_Int32 iHeader;
    // Short form: a length byte below 0x80 is the content size itself, so 30 05 gives a header of
    // 2 and a total of 7.
    if (first < 0x80)
    {
        iSize = first;
        iHeader = 2;
    }
    else
    {
        // Long form: the low seven bits count the length bytes that follow, most significant
        // first. For 30 82 03 10 the count is 2, the content 0x0310 = 784 and the header 4, so the
        // element takes 788 bytes, whatever follows it in the chain.
        const OpcUa_Int32 iCount = first & 0x7F;
        // A count of 0 is the indefinite form, which DER does not allow. More than 4 bytes are
        // refused too, so the size stays within 32 bits and the 64-bit sum below cannot overflow.
        if (iCount == 0 || iCount > 4 || bytes.Length < 2 + iCount)
        {
            return bytes.Length;
        }
        iSize = 0;
        for (OpcUa_Int32 i = 0; i < iCount; ++i)
        {
            iSize = (iSize << 8) | bytes.Data[2 + i];
        }
        iHeader = 2 + iCount;
    }
    // An element that claims more than there is counts as unreadable, so the result never exceeds
    // bytes.Length and memcmp in SameBytes stays inside the buffer.
    return iHeader + iSize <= bytes.Length ? (OpcUa_Int32)(iHeader + iSize) : bytes.Length;
}

/* The server's own certificate (the first of a chain) is what must match:
 * a server may or may not send its issuers along. */
bool SameBytes(const OpcUa_ByteString& a, const OpcUa_ByteString* b)
{
    const OpcUa_Int32 iSizeA = FirstElementSize(a);
    const OpcUa_Int32 iSizeB = FirstElementSize(*b);
    // Two empty values are equal, and the size test keeps memcmp away from data pointers that may
    // be null.
    return iSizeA == iSizeB && (iSizeA <= 0 || memcmp(a.Data, b->Data, (size_t)iSizeA) == 0);
}

}  // namespace

// Turns the HTTP status of a response into the status its callback receives. Only 200 with binary
// content gives Good. Codes not listed, among them other 2xx codes such as 204 and the 0 of an
// unread status line, end as Bad.
OpcUa_StatusCode OpcUa_HttpsConnection_MapHttpStatus(OpcUa_UInt32 uHttpStatus, OpcUa_Boolean bBinaryContent)
{
    switch (uHttpStatus)
    {
    case 200:
        return bBinaryContent ? OpcUa_Good : OpcUa_BadEncodingError;
    case 300: case 301: case 302: case 303: case 304: case 305: case 307:
    case 400: case 401: case 402: case 403: case 405: case 406: case 407: case 408: case 409: case 410:
    case 411: case 412: case 414: case 415: case 422:
    case 502: case 503: case 505:
        return OpcUa_BadCommunicationError;
    case 404:
        return OpcUa_BadNotFound;
    case 413:
        return OpcUa_BadRequestTooLarge;
    case 500:
        return OpcUa_BadInternalError;
    case 501:
        return OpcUa_BadNotImplemented;
    case 504:
        return OpcUa_BadTimeout;
    default:
        return OpcUa_Bad;
    }
}

OpcUa_StatusCode OpcUa_HttpsConnection_ParseURL(const OpcUa_String* pUrl, OpcUa_String* pHost, OpcUa_String* pPath)
{
    if (pHost != OpcUa_Null)
    {
        OpcUa_String_Clear(pHost);
    }
    if (pPath != OpcUa_Null)
    {
        OpcUa_String_Clear(pPath);
    }
    if (OpcUa_String_IsNull(pUrl) || pHost == OpcUa_Null || pPath == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(pUrl);
    const OpcUa_UInt32 uLength = OpcUa_String_StrSize(pUrl);
    OpcUa_UInt32 uStart = 0;
    while (uStart + 1 < uLength && !(pBytes[uStart] == '/' && pBytes[uStart + 1] == '/'))
    {
        ++uStart;
    }
    if (uStart + 1 >= uLength)
    {
        return OpcUa_BadSyntaxError;
    }
    uStart += 2;
    OpcUa_UInt32 uEnd = uStart;
    while (uEnd < uLength && pBytes[uEnd] != '/')
    {
        ++uEnd;
    }
    if (uEnd == uStart)
    {
        return OpcUa_BadSyntaxError;
    }
    OpcUa_String part;
    OpcUa_String_Initialize(&part);
    // The view carries its own length and points into pUrl's bytes, which have no terminator at
    // the end of the host; StrnCpy then makes the copy that the caller keeps.
    OpcUa_HttpsString_AttachView(&part, pBytes + uStart, uEnd - uStart);
    OpcUa_StatusCode uStatus = OpcUa_String_StrnCpy(pHost, &part, uEnd - uStart);
    if (OpcUa_IsNotBad(uStatus))
    {
        if (uEnd < uLength)
        {
            OpcUa_HttpsString_AttachView(&part, pBytes + uEnd, uLength - uEnd);
            uStatus = OpcUa_String_StrnCpy(pPath, &part, uLength - uEnd);
        }
        else
        {
            uStatus = OpcUa_String_AttachCopy(pPath, "/");
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_String_Clear(pHost);
        OpcUa_String_Clear(pPath);
    }
    return uStatus;
}

// On success the slot is returned with its mutex locked, and the caller must unlock it. That way
// the state cannot change between finding the slot and using it. On failure no mutex is held and
// the output is null, unless the arguments were refused.
OpcUa_StatusCode OpcUa_HttpsConnection_GetRequestInState(OpcUa_HttpsConnection* pConnection, OpcUa_UInt32 uState,
                                                         OpcUa_HttpsConnection_Request** ppRequest)
{
    if (pConnection == OpcUa_Null || ppRequest == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppRequest = OpcUa_Null;
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        OpcUa_Mutex_Lock(request.Mutex);
        if (request.State == uState)
        {
            *ppRequest = &request;
            return OpcUa_Good;
        }
        OpcUa_Mutex_Unlock(request.Mutex);
    }
    return OpcUa_BadNotFound;
}

// Finds the slot whose request is being written on pStream. As with GetRequestInState, success
// leaves the slot's mutex locked for the caller to release.
OpcUa_StatusCode OpcUa_HttpsConnection_GetRequestByStream(OpcUa_HttpsConnection* pConnection,
                                                          OpcUa_OutputStream* pStream,
                                                          OpcUa_HttpsConnection_Request** ppRequest)
{
    if (pConnection == OpcUa_Null || ppRequest == OpcUa_Null || pStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppRequest = OpcUa_Null;
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        OpcUa_Mutex_Lock(request.Mutex);
        if (request.pRequestStream == pStream)
        {
            *ppRequest = &request;
            return OpcUa_Good;
        }
        OpcUa_Mutex_Unlock(request.Mutex);
    }
    return OpcUa_BadNotFound;
}

// Builds the generic connection and the HTTPS record that point at each other, then the mutexes,
// the socket manager and, last of all, the watchdog timer. Nothing is connected yet. On failure
// the output stays null and what has been built is taken down again.
OpcUa_StatusCode OpcUa_HttpsConnection_Create(OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_Connection* pGeneric = (OpcUa_Connection*)OpcUa_Memory_Alloc(sizeof(OpcUa_Connection));
    OpcUa_HttpsConnection* pConnection = (OpcUa_HttpsConnection*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsConnection));
    if (pGeneric == OpcUa_Null || pConnection == OpcUa_Null)
    {
        OpcUa_Memory_Free(pGeneric);
        OpcUa_Memory_Free(pConnection);
        return OpcUa_BadOutOfMemory;
    }
    memset(pGeneric, 0, sizeof(*pGeneric));
    // The zeroed record lets Delete tell what was created: a slot whose mutex is still null, or a
    // timer that is null, is passed over.
    memset(pConnection, 0, sizeof(*pConnection));
    pGeneric->Handle = pConnection;
    pConnection->pGeneric = pGeneric;
    pConnection->SanityCheck = OPCUA_HTTPSCONNECTION_SANITY;
    OpcUa_String_Initialize(&pConnection->Url);
    OpcUa_String_Initialize(&pConnection->Host);
    OpcUa_String_Initialize(&pConnection->Path);
    OpcUa_String_Initialize(&pConnection->SecurityPolicyUri);
    OpcUa_ByteString_Initialize(&pConnection->ClientCertificate);
    OpcUa_ByteString_Initialize(&pConnection->ExpectedServerCertificate);
    OpcUa_ByteString_Initialize(&pConnection->ServerCertificate);
    OpcUa_ByteString_Initialize(&pConnection->ClientPrivateKey.Key);
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pConnection->Mutex);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Mutex_Create(&pConnection->CertificateMutex);
    }
    // Stops at the first failure, so the slots after it keep a null mutex.
    for (OpcUa_UInt32 i = 0; i < OPCUA_HTTPSCONNECTION_REQUESTS && OpcUa_IsNotBad(uStatus); ++i)
    {
        pConnection->Requests[i].pConnection = pConnection;
        pConnection->Requests[i].State = OPCUA_HTTPS_REQUEST_CLOSED;
        uStatus = OpcUa_Mutex_Create(&pConnection->Requests[i].Mutex);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        /* room for a socket per slot and for as many still closing: a slot
         * whose socket was just closed can open the next one at once */
        uStatus = OpcUa_SocketManager_Create(&pConnection->SocketManager, 2 * OPCUA_HTTPSCONNECTION_REQUESTS, 0);
    }
    pGeneric->Connect = OpcUa_HttpsConnection_Connect;
    pGeneric->Disconnect = OpcUa_HttpsConnection_Disconnect;
    pGeneric->BeginSendRequest = OpcUa_HttpsConnection_BeginSendRequest;
    pGeneric->EndSendRequest = OpcUa_HttpsConnection_EndSendRequest;
    pGeneric->AbortSendRequest = OpcUa_HttpsConnection_AbortSendRequest;
    pGeneric->Delete = OpcUa_HttpsConnection_Delete;
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsConnection_Delete(&pGeneric);
        return uStatus;
    }
    // Created last because its callback may fire on another thread from now on, and it locks the
    // connection mutex and the mutex of each slot.
    uStatus = OpcUa_Timer_Create(&pConnection->WatchdogTimer, OPCUA_HTTPSCONNECTION_WATCHDOG_MS,
                                 OpcUa_HttpsConnection_WatchdogTimerCallback,
                                 OpcUa_HttpsConnection_WatchdogTimerKillCallback, pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsConnection_Delete(&pGeneric);
        return uStatus;
    }
    *ppConnection = pGeneric;
    return OpcUa_Good;
}

// Takes everything apart in an order that keeps other threads off freed memory: first the timer,
// then the callbacks, then the socket manager with its sockets, and only then the slots, mutexes
// and records. The caller's pointer is set to null.
OpcUa_Void OpcUa_HttpsConnection_Delete(OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsConnection* pConnection = ConnectionOf(*ppConnection);
    if (pConnection == OpcUa_Null)
    {
        return;
    }
    /* The socket manager's thread may be disconnecting at this moment (a
     * slot's socket failed): the timer and the callback are taken under the
     * mutex, so that the timer is deleted once, by whoever took it, and
     * nobody is called back from here on. */
    OpcUa_Mutex_Lock(pConnection->Mutex);
    OpcUa_Timer hTimer = pConnection->WatchdogTimer;
    pConnection->WatchdogTimer = OpcUa_Null;
    pConnection->pfnCallback = OpcUa_Null;
    pConnection->pCallbackData = OpcUa_Null;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (hTimer != OpcUa_Null)
    {
        // Done before the slots' callbacks are cleared: the timer's kill callback still finds them
        // and ends waiting requests with BadDisconnect. The connection mutex must be free here, as
        // the watchdog callback may be waiting for it.
        OpcUa_Timer_Delete(&hTimer);
    }
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        if (request.Mutex != OpcUa_Null)
        {
            OpcUa_Mutex_Lock(request.Mutex);
            request.pfnCallback = OpcUa_Null;
            request.NotifyConnection = OpcUa_False;
            request.ConnectPending = OpcUa_False;
            OpcUa_Mutex_Unlock(request.Mutex);
        }
    }
    /* the loop ends here; the sockets' last events find their slots still there */
    OpcUa_SocketManager_Delete(&pConnection->SocketManager);
    // No locks are needed now, as both the timer and the socket loop are gone.
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        request.pfnCallback = OpcUa_Null;
        // The sockets went with their manager, so ResetSlot must not close the handle again.
        request.Socket = OpcUa_Null;
        ResetSlot(&request);
        // ResetSlot deletes a request stream only while it waits for a socket. One that a caller
        // began but never ended is deleted here, and the caller must not use it any more.
        OpcUa_HttpsStream_Delete(&request.pRequestStream);
        if (request.Mutex != OpcUa_Null)
        {
            OpcUa_Mutex_Delete(&request.Mutex);
        }
    }
    // The client certificate, the private key and the expected server certificate are not cleared
    // along with these, because Connect took over only their pointers.
    OpcUa_String_Clear(&pConnection->Url);
    OpcUa_String_Clear(&pConnection->Host);
    OpcUa_String_Clear(&pConnection->Path);
    OpcUa_String_Clear(&pConnection->SecurityPolicyUri);
    OpcUa_ByteString_Clear(&pConnection->ServerCertificate);
    if (pConnection->CertificateMutex != OpcUa_Null)
    {
        OpcUa_Mutex_Delete(&pConnection->CertificateMutex);
    }
    if (pConnection->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Delete(&pConnection->Mutex);
    }
    pConnection->SanityCheck = 0;
    OpcUa_Memory_Free(pConnection);
    OpcUa_Memory_Free(*ppConnection);
    *ppConnection = OpcUa_Null;
}

// Stores the credentials, URL and callback and opens the first socket. GoodCompletesAsynchronously
// means that the result comes later as a Connected event with its status; with a bad return value
// the slot is closed again and no event follows.
OpcUa_StatusCode OpcUa_HttpsConnection_Connect(OpcUa_Connection* pGeneric, OpcUa_String* pUrl,
                                               OpcUa_ClientCredential* pCredentials, OpcUa_UInt32 uIgnored,
                                               OpcUa_Connection_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    (void)uIgnored;
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    // Comparing the function pointer makes sure that the generic connection belongs to this
    // transport before its handle is relied on.
    if (pConnection == OpcUa_Null || pGeneric->Connect != OpcUa_HttpsConnection_Connect ||
        OpcUa_String_IsNull(pUrl) || pfnCallback == OpcUa_Null || pCredentials == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_ClientSecuritySettings* pCredential = pCredentials;
    /* a connection disconnected before gets its watchdog back (outside the
     * lock: the timer thread takes it) */
    OpcUa_Mutex_Lock(pConnection->Mutex);
    const bool bWithoutWatchdog = pConnection->WatchdogTimer == OpcUa_Null;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (bWithoutWatchdog)
    {
        OpcUa_Timer hTimer = OpcUa_Null;
        OpcUa_StatusCode uStatus = OpcUa_Timer_Create(&hTimer, OPCUA_HTTPSCONNECTION_WATCHDOG_MS,
                                                      OpcUa_HttpsConnection_WatchdogTimerCallback,
                                                      OpcUa_HttpsConnection_WatchdogTimerKillCallback, pConnection);
        if (OpcUa_IsBad(uStatus))
        {
            return uStatus;
        }
        OpcUa_Mutex_Lock(pConnection->Mutex);
        // Looked at again under the lock, since another thread may have set a timer while this one
        // was being created. The first one stays and the spare one is deleted after the unlock.
        if (pConnection->WatchdogTimer == OpcUa_Null)
        {
            pConnection->WatchdogTimer = hTimer;
            hTimer = OpcUa_Null;
        }
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        if (hTimer != OpcUa_Null)
        {
            OpcUa_Timer_Delete(&hTimer);
        }
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    OpcUa_ByteString_Initialize(&pConnection->ClientCertificate);
    if (pCredential->ClientCertificate != OpcUa_Null)
    {
        // Copies the length and the pointer, not the bytes. The caller's certificate must live as
        // long as sockets are opened with it, which includes those that EndSendRequest opens
        // later; the same goes for the key and the expected server certificate below.
        pConnection->ClientCertificate = *pCredential->ClientCertificate;
    }
    OpcUa_ByteString_Initialize(&pConnection->ClientPrivateKey.Key);
    pConnection->ClientPrivateKey.Type = 0;
    if (pCredential->ClientPrivateKey != OpcUa_Null && pCredential->ClientPrivateKey->Length > 0)
    {
        pConnection->ClientPrivateKey.Type = OpcUa_Crypto_KeyType_Rsa_Private;
        pConnection->ClientPrivateKey.Key = *pCredential->ClientPrivateKey;
    }
    pConnection->pPKIConfig = pCredential->PkiConfig;
    OpcUa_ByteString_Initialize(&pConnection->ExpectedServerCertificate);
    if (pCredential->ServerCertificate != OpcUa_Null)
    {
        pConnection->ExpectedServerCertificate = *pCredential->ServerCertificate;
    }
    OpcUa_Mutex_Lock(pConnection->CertificateMutex);
    // Forgets the server met by an earlier Connect, so that the first handshake of this one may
    // store a new certificate.
    OpcUa_ByteString_Clear(&pConnection->ServerCertificate);
    pConnection->ServerCertificateStatus = OpcUa_Good;
    OpcUa_Mutex_Unlock(pConnection->CertificateMutex);

    OpcUa_HttpsConnection_Request* pRequest = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsConnection_GetRequestInState(pConnection, OPCUA_HTTPS_REQUEST_CLOSED, &pRequest);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return uStatus;
    }
    // Here the state means a socket on its way without a request. BeginSendRequest uses the same
    // state for a slot that has a request stream but no socket yet.
    pRequest->State = OPCUA_HTTPS_REQUEST_CONNECTING;
    // Marks this slot as the connection's own: if its socket fails later, the whole connection is
    // disconnected, while other slots only end their request.
    pRequest->NotifyConnection = OpcUa_True;
    pRequest->ConnectPending = OpcUa_True;
    OpcUa_String_Clear(&pConnection->SecurityPolicyUri);
    if (pCredential->RequestedSecurityPolicyUri != OpcUa_Null && !OpcUa_String_IsNull(pCredential->RequestedSecurityPolicyUri))
    {
        uStatus = OpcUa_String_StrnCpy(&pConnection->SecurityPolicyUri, pCredential->RequestedSecurityPolicyUri,
                                       OpcUa_String_StrSize(pCredential->RequestedSecurityPolicyUri));
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_String_StrnCpy(&pConnection->Url, pUrl, OpcUa_String_StrSize(pUrl));
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_HttpsConnection_ParseURL(&pConnection->Url, &pConnection->Host, &pConnection->Path);
    }
    pConnection->pfnCallback = pfnCallback;
    pConnection->pCallbackData = pCallbackData;
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpenSocket(pConnection, pRequest);
    }
    // Undoes the reservation, so the slot can be used again by the next attempt.
    if (OpcUa_IsBad(uStatus))
    {
        pRequest->Socket = OpcUa_Null;
        pRequest->State = OPCUA_HTTPS_REQUEST_CLOSED;
        pRequest->NotifyConnection = OpcUa_False;
        pRequest->ConnectPending = OpcUa_False;
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return OpcUa_IsBad(uStatus) ? uStatus : OpcUa_GoodCompletesAsynchronously;
}

// Closes the sockets of all slots, stops the watchdog and so ends waiting requests with
// BadDisconnect. The record stays usable for another Connect. It takes the connection mutex and
// the slot mutexes itself, so it must be called without a slot's mutex held.
OpcUa_StatusCode OpcUa_HttpsConnection_Disconnect(OpcUa_Connection* pGeneric, OpcUa_Boolean bNotifyOnComplete)
{
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        OpcUa_Mutex_Lock(request.Mutex);
        ResetSlot(&request);
        request.NotifyConnection = OpcUa_False;
        request.ConnectPending = OpcUa_False;
        OpcUa_Mutex_Unlock(request.Mutex);
    }
    OpcUa_Timer hTimer = pConnection->WatchdogTimer;
    // Taken under the mutex so that two threads that disconnect at once cannot both delete the
    // timer. A null timer also marks the connection as down: BeginSendRequest refuses until
    // Connect has set a new one.
    pConnection->WatchdogTimer = OpcUa_Null;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    /* its kill callback hands every pending request BadDisconnect */
    if (hTimer != OpcUa_Null)
    {
        OpcUa_Timer_Delete(&hTimer);
    }
    if (bNotifyOnComplete)
    {
        OpcUa_Connection_PfnOnNotify* pfnCallback = OpcUa_Null;
        OpcUa_Void* pCallbackData = OpcUa_Null;
        CallbackOf(pConnection, &pfnCallback, &pCallbackData);
        // The sockets are closed by now all the same; the status only says that there was nobody
        // to notify.
        if (pfnCallback == OpcUa_Null)
        {
            return OpcUa_BadInvalidArgument;
        }
        pfnCallback(pConnection->pGeneric, pCallbackData, OpcUa_ConnectionEvent_Disconnected, OpcUa_Null,
                    OpcUa_Good);
    }
    return OpcUa_Good;
}

// Reserves a slot and creates the POST stream with its headers. The caller writes the body and
// then passes the stream to either EndSendRequest or AbortSendRequest, which find the slot again
// by the stream pointer. With no idle or closed slot left the answer is BadResourceUnavailable.
OpcUa_StatusCode OpcUa_HttpsConnection_BeginSendRequest(OpcUa_Connection* pGeneric, OpcUa_OutputStream** ppStream)
{
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    if (pConnection == OpcUa_Null || ppStream == OpcUa_Null ||
        pGeneric->BeginSendRequest != OpcUa_HttpsConnection_BeginSendRequest)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppStream = OpcUa_Null;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (pConnection->WatchdogTimer == OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_BadInvalidState;
    }
    OpcUa_HttpsConnection_Request* pRequest = OpcUa_Null;
    // An idle slot comes first because its socket is already connected and saves a new TLS
    // handshake. A closed one is the second choice and costs a socket that EndSendRequest opens.
    if (OpcUa_IsBad(OpcUa_HttpsConnection_GetRequestInState(pConnection, OPCUA_HTTPS_REQUEST_IDLE, &pRequest)) &&
        OpcUa_IsBad(OpcUa_HttpsConnection_GetRequestInState(pConnection, OPCUA_HTTPS_REQUEST_CLOSED, &pRequest)))
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_BadResourceUnavailable;
    }
    // A slot can be closed by a disconnect or a socket failure while its caller still writes. It
    // then looks free, but its stream has to be ended or aborted before the pointer may be
    // replaced.
    if (pRequest->pRequestStream != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_BadInvalidState;
    }
    OpcUa_OutputStream* pStream = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_CreateRequest(pRequest->Socket, "POST",
                                                               OpcUa_String_GetRawString(&pConnection->Path),
                                                               kRequestHeaders, &pStream);
    OpcUa_String name;
    OpcUa_String_Initialize(&name);
    if (OpcUa_IsNotBad(uStatus))
    {
        OpcUa_String_AttachReadOnly(&name, "Host");
        uStatus = OpcUa_HttpsStream_SetHeader(pStream, &name, &pConnection->Host);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        /* HTTPS always names a policy */
        OpcUa_String_AttachReadOnly(&name, "OPCUA-SecurityPolicy");
        // Without a policy URI from Connect no request can be built, so the stream is deleted
        // below and the slot keeps its state.
        uStatus = OpcUa_String_StrSize(&pConnection->SecurityPolicyUri) == 0
                      ? OpcUa_BadInvalidArgument
                      : OpcUa_HttpsStream_SetHeader(pStream, &name, &pConnection->SecurityPolicyUri);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsStream_Delete(&pStream);
    }
    else
    {
        pRequest->pRequestStream = pStream;
        // The state remembers for EndSendRequest whether a socket must be opened first or is
        // already there.
        pRequest->State = pRequest->State == OPCUA_HTTPS_REQUEST_CLOSED ? OPCUA_HTTPS_REQUEST_CONNECTING
                                                                        : OPCUA_HTTPS_REQUEST_WRITING;
        *ppStream = pStream;
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return uStatus;
}

// Hands the written request over for sending and registers the response callback with its timeout.
// With Good the answer comes through the callback and the stream is no longer the caller's. With a
// bad status the callback is not registered; if *ppStream is still set then, the caller keeps that
// stream and can release it with AbortSendRequest.
OpcUa_StatusCode OpcUa_HttpsConnection_EndSendRequest(OpcUa_Connection* pGeneric, OpcUa_OutputStream** ppStream,
                                                      OpcUa_UInt32 msecTimeout,
                                                      OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                      OpcUa_Void* pCallbackData)
{
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    if (pConnection == OpcUa_Null || ppStream == OpcUa_Null || *ppStream == OpcUa_Null ||
        pGeneric->EndSendRequest != OpcUa_HttpsConnection_EndSendRequest)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsConnection_Request* pRequest = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsConnection_GetRequestByStream(pConnection, *ppStream, &pRequest);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (pRequest->pfnCallback != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pRequest->Mutex);
        return OpcUa_BadInvalidState;
    }
    pRequest->Timeout = msecTimeout;
    // The clock starts before the socket is opened, so the timeout covers connecting, sending and
    // waiting for the response together.
    pRequest->StartTick = OpcUa_GetTickCount();
    pRequest->pfnCallback = pfnCallback;
    pRequest->pCallbackData = pCallbackData;
    switch (pRequest->State)
    {
    case OPCUA_HTTPS_REQUEST_CONNECTING:
        // The slot's mutex is held across this call and the state change below, so the connect
        // event cannot see the slot before it is marked as having a request to send.
        uStatus = OpenSocket(pConnection, pRequest);
        if (OpcUa_IsBad(uStatus))
        {
            pRequest->Socket = OpcUa_Null;
            pRequest->pRequestStream = OpcUa_Null;
            pRequest->pfnCallback = OpcUa_Null;
            pRequest->pCallbackData = OpcUa_Null;
            pRequest->State = OPCUA_HTTPS_REQUEST_CLOSED;
        }
        else
        {
            // The slot owns the stream from here on, and ConnectEventHandler sends and deletes it.
            pRequest->State = OPCUA_HTTPS_REQUEST_CONNECTINGWITHREQUEST;
            *ppStream = OpcUa_Null;
        }
        break;
    case OPCUA_HTTPS_REQUEST_WRITING:
        // Cleared before the stream is sent and deleted, so that no slot is left pointing at a
        // deleted stream.
        pRequest->pRequestStream = OpcUa_Null;
        pRequest->State = OPCUA_HTTPS_REQUEST_AWAITINGRESPONSE;
        OpcUa_HttpsStream_SetSocket(*ppStream, pRequest->Socket);
        uStatus = OpcUa_HttpsSendQueue_Send(&pRequest->pSendQueue, *ppStream);
        OpcUa_HttpsStream_Delete(ppStream);
        if (uStatus == OpcUa_BadWouldBlock)
        {
            uStatus = OpcUa_Good;
        }
        if (OpcUa_IsBad(uStatus))
        {
            pRequest->pfnCallback = OpcUa_Null;
            pRequest->pCallbackData = OpcUa_Null;
            pRequest->State = OPCUA_HTTPS_REQUEST_IDLE;
        }
        break;
    // The slot was closed while the caller was still writing. It lets go of the stream, which
    // stays with the caller, and so becomes free for a new request.
    default:
        pRequest->pRequestStream = OpcUa_Null;
        pRequest->pfnCallback = OpcUa_Null;
        pRequest->pCallbackData = OpcUa_Null;
        uStatus = OpcUa_BadConnectionClosed;
        break;
    }
    OpcUa_Mutex_Unlock(pRequest->Mutex);
    // Passes on only the high 16 bits of a status that is not bad. In OPC UA these hold the
    // severity and the sub-code, the low 16 bits just flags and additional information.
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

// Gives up a request that was begun but not ended. The slot goes back to what it was, closed or
// idle, and no callback is called as none was registered yet.
OpcUa_StatusCode OpcUa_HttpsConnection_AbortSendRequest(OpcUa_Connection* pGeneric, OpcUa_StatusCode uStatus,
                                                        OpcUa_String* pReason, OpcUa_OutputStream** ppStream)
{
    (void)uStatus;
    (void)pReason;
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    if (pConnection == OpcUa_Null || ppStream == OpcUa_Null || *ppStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsConnection_Request* pRequest = OpcUa_Null;
    OpcUa_StatusCode uResult = OpcUa_HttpsConnection_GetRequestByStream(pConnection, *ppStream, &pRequest);
    if (OpcUa_IsNotBad(uResult))
    {
        pRequest->pRequestStream = OpcUa_Null;
        if (pRequest->State == OPCUA_HTTPS_REQUEST_CONNECTING)
        {
            pRequest->State = OPCUA_HTTPS_REQUEST_CLOSED;
        }
        else if (pRequest->State == OPCUA_HTTPS_REQUEST_WRITING)
        {
            pRequest->State = OPCUA_HTTPS_REQUEST_IDLE;
        }
        OpcUa_Mutex_Unlock(pRequest->Mutex);
    }
    // The stream is deleted even when no slot knows it any more, as after an EndSendRequest that
    // failed and left it with the caller. The result is then BadNotFound, but the stream is gone.
    OpcUa_HttpsStream_Delete(ppStream);
    return uResult;
}

// Gives the caller its own copy of the stored server certificate, chain included, and the
// validation status noted with it. What pCertificate held before is cleared first. The status is
// written only on success.
OpcUa_StatusCode OpcUa_HttpsConnection_GetUsedServerCertificate(OpcUa_Connection* pGeneric,
                                                                OpcUa_ByteString* pCertificate,
                                                                OpcUa_StatusCode* puValidationStatus)
{
    OpcUa_HttpsConnection* pConnection = ConnectionOf(pGeneric);
    if (pConnection == OpcUa_Null || pCertificate == OpcUa_Null || puValidationStatus == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    OpcUa_Mutex_Lock(pConnection->CertificateMutex);
    // Empty until a handshake that had no expected certificate to compare with has stored one.
    if (pConnection->ServerCertificate.Length <= 0)
    {
        uStatus = OpcUa_BadInvalidState;
    }
    else
    {
        OpcUa_ByteString_Clear(pCertificate);
        pCertificate->Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)pConnection->ServerCertificate.Length);
        if (pCertificate->Data == OpcUa_Null)
        {
            uStatus = OpcUa_BadOutOfMemory;
        }
        else
        {
            memcpy(pCertificate->Data, pConnection->ServerCertificate.Data,
                   (size_t)pConnection->ServerCertificate.Length);
            pCertificate->Length = pConnection->ServerCertificate.Length;
            *puValidationStatus = pConnection->ServerCertificateStatus;
        }
    }
    OpcUa_Mutex_Unlock(pConnection->CertificateMutex);
    return uStatus;
}

// Runs during the TLS handshake of each socket and checks that the server is the right one. With
// an expected certificate from Connect the server must present that one. Without it the first
// handshake stores what the server sent, and later sockets must meet the same certificate.
OpcUa_StatusCode OpcUa_HttpsConnection_SslEventHandler(OpcUa_Socket hSocket, OpcUa_Void* pUserData,
                                                       OpcUa_ByteString* pCertificateChain,
                                                       OpcUa_StatusCode uValidationStatus)
{
    (void)hSocket;
    OpcUa_HttpsConnection_Request* pRequest = (OpcUa_HttpsConnection_Request*)pUserData;
    if (pRequest == OpcUa_Null || pCertificateChain == OpcUa_Null || pRequest->pConnection == OpcUa_Null ||
        pRequest->pConnection->SanityCheck != OPCUA_HTTPSCONNECTION_SANITY)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsConnection* pConnection = pRequest->pConnection;
    OpcUa_StatusCode uAnswer = OpcUa_Good;
    const OpcUa_P_PKI_StoreConfig* pPki = (const OpcUa_P_PKI_StoreConfig*)pConnection->pPKIConfig;
    // Without a PKI there is nothing to validate with, so BadNotSupported is expected and answered
    // with BadContinue. A mismatch found below replaces this answer.
    if (uValidationStatus == OpcUa_BadNotSupported && pPki != OpcUa_Null && pPki->PkiType == OpcUa_P_PKI_Type_None)
    {
        uAnswer = OpcUa_BadContinue;
    }
    /* only the certificate lock: this runs inside the TLS engine */
    OpcUa_Mutex_Lock(pConnection->CertificateMutex);
    if (pConnection->ExpectedServerCertificate.Length > 0)
    {
        if (!SameBytes(pConnection->ExpectedServerCertificate, pCertificateChain))
        {
            uAnswer = OpcUa_BadCertificateInvalid;
        }
    }
    else if (pConnection->ServerCertificate.Length <= 0)
    {
        if (pCertificateChain->Length > 0)
        {
            pConnection->ServerCertificate.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)pCertificateChain->Length);
            if (pConnection->ServerCertificate.Data == OpcUa_Null)
            {
                uAnswer = OpcUa_BadOutOfMemory;
            }
            else
            {
                memcpy(pConnection->ServerCertificate.Data, pCertificateChain->Data, (size_t)pCertificateChain->Length);
                pConnection->ServerCertificate.Length = pCertificateChain->Length;
                // Kept beside the certificate so that GetUsedServerCertificate can report how its
                // validation went.
                pConnection->ServerCertificateStatus = uValidationStatus;
            }
        }
    }
    else if (!SameBytes(pConnection->ServerCertificate, pCertificateChain))
    {
        /* every socket of the connection must meet the same server */
        uAnswer = OpcUa_BadCertificateInvalid;
    }
    OpcUa_Mutex_Unlock(pConnection->CertificateMutex);
    return uAnswer;
}

// Entry point for the events of all sockets of a connection. The user data is the slot given to
// OpenSocket, and each handler compares hSocket with the slot's socket before it acts.
OpcUa_StatusCode OpcUa_HttpsConnection_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                     OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                     OpcUa_Boolean bIsSSL)
{
    (void)usPortNumber;
    (void)bIsSSL;
    OpcUa_HttpsConnection_Request* pRequest = (OpcUa_HttpsConnection_Request*)pUserData;
    if (pRequest == OpcUa_Null || hSocket == OpcUa_Null || pRequest->pConnection == OpcUa_Null ||
        pRequest->pConnection->SanityCheck != OPCUA_HTTPSCONNECTION_SANITY)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uSocketEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
        uStatus = ReadEventHandler(pRequest, hSocket);
        break;
    case OPCUA_SOCKET_WRITE_EVENT:
        uStatus = WriteEventHandler(pRequest, hSocket);
        break;
    // A close by the server and a socket error are treated alike, as either way no response can
    // follow on this socket.
    case OPCUA_SOCKET_CLOSE_EVENT:
    case OPCUA_SOCKET_EXCEPT_EVENT:
        uStatus = ExceptEventHandler(pRequest, hSocket);
        break;
    case OPCUA_SOCKET_CONNECT_EVENT:
        uStatus = ConnectEventHandler(pRequest, hSocket);
        break;
    default:
        break;
    }
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

// Runs at each tick of the timer. It ends requests whose timeout has passed and closes sockets
// that have been idle too long. The callbacks are collected under the locks and called after them,
// because a callback may send again and needs the connection mutex for it.
OpcUa_StatusCode OpcUa_HttpsConnection_WatchdogTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                             OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    OpcUa_HttpsConnection* pConnection = (OpcUa_HttpsConnection*)pvCallbackData;
    if (pConnection == OpcUa_Null || pConnection->SanityCheck != OPCUA_HTTPSCONNECTION_SANITY)
    {
        return OpcUa_BadInvalidArgument;
    }
    // One entry per slot is enough, since the loop takes at most one callback from each.
    PendingCall calls[OPCUA_HTTPSCONNECTION_REQUESTS];
    OpcUa_UInt32 uCalls = 0;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    for (OpcUa_UInt32 i = 0; i < OPCUA_HTTPSCONNECTION_REQUESTS; ++i)
    {
        OpcUa_HttpsConnection_Request& request = pConnection->Requests[i];
        OpcUa_Mutex_Lock(request.Mutex);
        /* the clock is read only once the slot is held: ending a request
         * stamps StartTick under the slot's mutex alone, so a time read
         * before waiting for that mutex can lie behind the stamp, and the
         * unsigned difference then looks like an age of some 49 days */
        const OpcUa_UInt32 uNow = OpcUa_GetTickCount();
        // A timeout of 0 or 0xFFFFFFFF means that the request waits without limit. A null callback
        // means that no request is waiting, so the time since StartTick is no request time.
        if (request.pfnCallback != OpcUa_Null && request.Timeout != 0 && request.Timeout != 0xFFFFFFFFU &&
            TimedOut(request.StartTick, request.Timeout, uNow))
        {
            calls[uCalls++] = TakeCallback(&request, OpcUa_BadTimeout);
            /* the answer may still come: the socket goes with the request,
             * so the slot is free again and no late answer meets a new one */
            ResetSlot(&request);
        }
        else if (i > 0 && request.pfnCallback == OpcUa_Null && request.State == OPCUA_HTTPS_REQUEST_IDLE &&
                 TimedOut(request.StartTick, OPCUA_HTTPSCONNECTION_IDLE_MS + 1, uNow))
        {
            // Slot 0 is left out by the index test. On a new connection it is the one Connect
            // opens, as all slots are closed then and the search starts at the front, so its
            // socket stays open however long it is idle. The limit plus 1 closes the others only
            // after more than the idle time.
            ResetSlot(&request);
            request.pRequestStream = OpcUa_Null;
        }
        OpcUa_Mutex_Unlock(request.Mutex);
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    for (OpcUa_UInt32 i = 0; i < uCalls; ++i)
    {
        Call(pConnection, calls[i]);
    }
    return OpcUa_Good;
}

// Called when the timer is deleted, which Disconnect and Delete do after releasing the connection
// mutex. It answers each request still waiting with BadDisconnect, one slot at a time and with no
// mutex held during the call.
OpcUa_StatusCode OpcUa_HttpsConnection_WatchdogTimerKillCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                                 OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    OpcUa_HttpsConnection* pConnection = (OpcUa_HttpsConnection*)pvCallbackData;
    if (pConnection == OpcUa_Null || pConnection->SanityCheck != OPCUA_HTTPSCONNECTION_SANITY)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (OpcUa_HttpsConnection_Request& request : pConnection->Requests)
    {
        OpcUa_Mutex_Lock(request.Mutex);
        const PendingCall call = TakeCallback(&request, OpcUa_BadDisconnect);
        OpcUa_Mutex_Unlock(request.Mutex);
        Call(pConnection, call);
    }
    return OpcUa_Good;
}
