#include "opcua_tcpconnection.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "nalto_log.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_proxystub.h"
#include "opcua_record_handle.h"
#include "opcua_socket.h"
#include "opcua_tcpstream.h"
#include "opcua_utilities.h"

namespace {

#define TCPCONNECTION_LOG_ERROR(message) \
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, message)

/* The failed connect to the server, with the system's reason (errno as the
 * platform left it: "Connection refused", "No route to host", ...): the
 * status alone, BadCommunicationError, names neither the address nor the
 * cause. Written after the connection's mutex is let go (a trace callback
 * of the application may run in the record's delivery), so it takes a copy
 * of the URL. */
void LogConnectFailure(const std::string& sUrl, OpcUa_UInt32 uError, OpcUa_StatusCode uStatus)
{
    const OpcUa_CharA* sText = sUrl.c_str();
    char achReason[128];
    const char* sReason = uError != 0 ? strerror_r((int)uError, achReason, sizeof achReason) : "no reason given";
    char achStatus[16];
    snprintf(achStatus, sizeof achStatus, "0x%08X", (unsigned int)uStatus);
    NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Stack,
              "UA TCP connect to " << sText << " failed: " << sReason << " ("
                                   << achStatus << ")");
}

// A copy of the connection's URL ("" when it has none).
std::string UrlText(const OpcUa_String* sUrl)
{
    const OpcUa_CharA* sText = OpcUa_String_GetRawString(sUrl);
    return sText != OpcUa_Null ? std::string(sText) : std::string();
}

OpcUa_TcpConnection* TcpOf(OpcUa_Connection* pConnection)
{
    return OpcUaRecordHandle::of<OpcUa_TcpConnection>(pConnection, OPCUA_TCPCONNECTION_SANITY_CHECK);
}

/* The record behind the generic one when its slot for the operation holds
 * this transport's function; else null. */
template <typename Operation>
OpcUa_TcpConnection* OwnSlot(OpcUa_Connection* pRecord, Operation* OpcUa_Connection::*slot, Operation* pOwn)
{
    return OpcUaRecordHandle::ownSlot<OpcUa_TcpConnection>(pRecord, slot, pOwn, OPCUA_TCPCONNECTION_SANITY_CHECK);
}

using OpcUaRecordHandle::configured;

OpcUa_UInt32 DefaultChunkSize()
{
    return configured(OpcUa_ProxyStub_g_Configuration.iTcpConnection_DefaultChunkSize, 65536);
}

OpcUa_StatusCode Notify(OpcUa_TcpConnection* pTcp, OpcUa_ConnectionEvent eEvent, OpcUa_InputStream** ppStream,
                        OpcUa_StatusCode uStatus)
{
    OpcUa_Connection_PfnOnNotify* pfnCallback = pTcp->NotifyCallback;
    if (pfnCallback == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return pfnCallback(pTcp->pGeneric, pTcp->CallbackData, eEvent, ppStream, uStatus);
}

/* Changes the count of unsent queued bytes (uQueuedBytes) by what was
 * queued and what was written; with the mutex held, which every change of
 * the count takes, so the load and store need no read-modify-write. It never
 * goes below 0, and an empty queue counts 0 whatever came before, so that
 * the count cannot drift from the queue. */
void CountQueuedBytes(OpcUa_TcpConnection* pTcp, OpcUa_UInt32 uAdded, OpcUa_UInt32 uWritten)
{
    OpcUa_UInt32 uBytes = __atomic_load_n(&pTcp->uQueuedBytes, __ATOMIC_RELAXED);
    uBytes = uAdded > 0xFFFFFFFFU - uBytes ? 0xFFFFFFFFU : uBytes + uAdded;
    uBytes = uWritten > uBytes ? 0 : uBytes - uWritten;
    if (pTcp->pSendQueue == OpcUa_Null)
    {
        uBytes = 0;
    }
    __atomic_store_n(&pTcp->uQueuedBytes, uBytes, __ATOMIC_RELAXED);
}

/* With the mutex held, as the socket closes: what is queued can never be
 * sent, so it is freed now rather than with the record, and the requests
 * behind it no longer count against iTcpConnection_MaxQueuedBytes. */
void DropSendQueue(OpcUa_TcpConnection* pTcp)
{
    OpcUa_TcpStream_FreeQueue(&pTcp->pSendQueue);
    CountQueuedBytes(pTcp, 0, 0);
}

void DropStream(OpcUa_InputStream** ppStream)
{
    if (*ppStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(*ppStream);
        OpcUa_Stream_Delete(ppStream);
    }
}

/* The read-failure step: the socket closed, state disconnected, then
 * Disconnected with BadDisconnect (outside the mutex). */
void ReadFailure(OpcUa_TcpConnection* pTcp)
{
    bool bNotify = false;
    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (pTcp->ConnectionState != OpcUa_TcpConnectionState_Disconnected)
    {
        if (pTcp->Socket != OpcUa_Null)
        {
            OpcUa_Socket_Close(pTcp->Socket);
        }
        pTcp->Socket = OpcUa_Null;
        pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
        DropSendQueue(pTcp);
        bNotify = true;
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (bNotify)
    {
        Notify(pTcp, OpcUa_ConnectionEvent_Disconnected, OpcUa_Null, OpcUa_BadDisconnect);
    }
}

/* What a write of the send queue came to. */
using QueueWrite = OpcUa_TcpStream_QueueWrite;

/* With the mutex held: writes the queue from its head until it is empty or
 * the socket takes no more; written entries are freed and counted. */
QueueWrite WriteQueue(OpcUa_TcpConnection* pTcp)
{
    OpcUa_UInt32 uWritten = 0;
    const QueueWrite eResult = OpcUa_TcpStream_WriteQueue(&pTcp->pSendQueue, pTcp->Socket, &uWritten);
    CountQueuedBytes(pTcp, 0, uWritten);
    return eResult;
}

/* Flushes the stream's last chunk under the mutex, behind whatever is
 * queued already, and queues (and counts) what the socket did not take:
 * the queue's new last entry. */
OpcUa_StatusCode FlushLastChunk(OpcUa_TcpConnection* pTcp, OpcUa_OutputStream* pOstrm)
{
    OpcUa_Boolean bQueued = OpcUa_False;
    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_StatusCode uStatus = OpcUa_TcpStream_FlushLastBehindQueue(pOstrm, &pTcp->pSendQueue, &bQueued);
    if (bQueued)
    {
        const OpcUa_BufferList* pLast = pTcp->pSendQueue;
        while (pLast != OpcUa_Null && pLast->pNext != OpcUa_Null)
        {
            pLast = pLast->pNext;
        }
        CountQueuedBytes(pTcp, OpcUa_BufferList_UnsentBytes(pLast), 0);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return uStatus;
}

/* The ACK of the server: Good, Bad (out of turn) or the reason it is
 * refused; Connected is raised unless it came out of turn. */
OpcUa_StatusCode ProcessAcknowledge(OpcUa_TcpConnection* pTcp, OpcUa_InputStream* pStream)
{
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const bool bInTurn = pTcp->ConnectionState == OpcUa_TcpConnectionState_Connecting && pTcp->pSendQueue == OpcUa_Null;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (!bInTurn)
    {
        TCPCONNECTION_LOG_ERROR("UA TCP ACK ignored: not connecting, or the HEL is not written out yet");
        return OpcUa_Bad;
    }
    OpcUa_UInt32 uProtocolVersion = 0;
    OpcUa_UInt32 uReceiveBufferSize = 0;
    OpcUa_UInt32 uSendBufferSize = 0;
    OpcUa_UInt32 uMaxMessageSize = 0;
    OpcUa_UInt32 uMaxChunkCount = 0;
    OpcUa_StatusCode uStatus = OpcUa_UInt32_BinaryDecode(&uProtocolVersion, pStream);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_UInt32_BinaryDecode(&uReceiveBufferSize, pStream);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_UInt32_BinaryDecode(&uSendBufferSize, pStream);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_UInt32_BinaryDecode(&uMaxMessageSize, pStream);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_UInt32_BinaryDecode(&uMaxChunkCount, pStream);
    }
    if (OpcUa_IsBad(uStatus))
    {
        TCPCONNECTION_LOG_ERROR("UA TCP ACK refused: shorter than its five fields (" << OpcUa_TcpStream_Hex(uStatus) << ")");
        uStatus = OpcUa_BadDecodingError;
    }

    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (OpcUa_IsGood(uStatus))
    {
        pTcp->uProtocolVersion = uProtocolVersion;
        /* The server's receive size bounds what we send (never more than
         * our HEL offered to send); its send size is the largest chunk it
         * will send us and must fit what our HEL offered to receive. */
        if (uReceiveBufferSize < OPCUA_TCPSTREAM_MIN_BUFFER_SIZE)
        {
            TCPCONNECTION_LOG_ERROR("UA TCP ACK refused: ReceiveBufferSize " << uReceiveBufferSize << " below 8192");
            uStatus = OpcUa_BadConnectionRejected;
        }
        else if (uSendBufferSize > pTcp->ReceiveBufferSize || uSendBufferSize < OPCUA_TCPSTREAM_MIN_BUFFER_SIZE)
        {
            TCPCONNECTION_LOG_ERROR("UA TCP ACK refused: SendBufferSize " << uSendBufferSize << " outside 8192.."
                                                                           << pTcp->ReceiveBufferSize);
            uStatus = OpcUa_BadConnectionRejected;
        }
        else
        {
            if (uReceiveBufferSize < pTcp->SendBufferSize)
            {
                pTcp->SendBufferSize = uReceiveBufferSize;
            }
            pTcp->ReceiveBufferSize = uSendBufferSize;
            if (uMaxMessageSize != 0 && (pTcp->MaxMessageSize == 0 || pTcp->MaxMessageSize > uMaxMessageSize))
            {
                pTcp->MaxMessageSize = uMaxMessageSize;
            }
            if (uMaxChunkCount != 0 && (pTcp->MaxChunkCount == 0 || pTcp->MaxChunkCount > uMaxChunkCount))
            {
                pTcp->MaxChunkCount = uMaxChunkCount;
            }
        }
    }
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Connected;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    Notify(pTcp, OpcUa_ConnectionEvent_Connected, OpcUa_Null, uStatus);
    return OpcUa_Good;
}

/* An ERR of the server: state ERR-received and Error raised with its code.
 * An ERR that does not decode ends the connection all the same, with
 * BadDecodingError: the server has given up on it either way, and dropping
 * the ERR would leave every pending call to run into its timeout. */
OpcUa_StatusCode ProcessError(OpcUa_TcpConnection* pTcp, OpcUa_InputStream* pStream)
{
    OpcUa_UInt32 uError = 0;
    OpcUa_String sReason;
    OpcUa_String_Initialize(&sReason);
    OpcUa_StatusCode uStatus = OpcUa_UInt32_BinaryDecode(&uError, pStream);
    if (OpcUa_IsGood(uStatus))
    {
        /* a reason can be no longer than the chunk that carries it */
        OpcUa_UInt32 uMax = configured(OpcUa_ProxyStub_g_Configuration.iSerializer_MaxStringLength, 16777216);
        const OpcUa_UInt32 uLeft = OpcUa_TcpStream_BytesLeft(pStream);
        if (uMax == 0 || uMax > uLeft)
        {
            uMax = uLeft != 0 ? uLeft : 1;
        }
        uStatus = OpcUa_String_BinaryDecode(&sReason, uMax, pStream);
    }
    OpcUa_String_Clear(&sReason);
    if (OpcUa_IsBad(uStatus))
    {
        TCPCONNECTION_LOG_ERROR("UA TCP ERR malformed: its Error or Reason does not decode ("
                                << OpcUa_TcpStream_Hex(uStatus) << "), the connection ends with BadDecodingError");
        uError = OpcUa_BadDecodingError;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Error;
    if (OpcUa_IsBad(uStatus) && pTcp->Socket != OpcUa_Null)
    {
        /* a server that sends garbage for an ERR may well keep the socket
         * open: nothing more is taken from it */
        OpcUa_Socket_Close(pTcp->Socket);
        pTcp->Socket = OpcUa_Null;
        DropSendQueue(pTcp);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (OpcUa_IsNotBad(uError))
    {
        /* a server that refuses with a good or uncertain code still refuses:
         * the owner must not take it for success */
        uError = OpcUa_Bad;
    }
    Notify(pTcp, OpcUa_ConnectionEvent_Error, OpcUa_Null, uError);
    return OpcUa_IsBad(uStatus) ? OpcUa_BadDecodingError : OpcUa_Good;
}

/* Creates the HEL stream, encodes it and flushes it, queueing a rest. */
OpcUa_StatusCode SendHello(OpcUa_TcpConnection* pTcp, OpcUa_Socket hSocket)
{
    OpcUa_OutputStream* pOstrm = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_TcpStream_CreateOutput(hSocket, OpcUa_TcpStream_MessageType_Hello, OpcUa_Null,
                                                            DefaultChunkSize(), OpcUa_Null, pTcp->MaxChunkCount,
                                                            &pOstrm);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const OpcUa_UInt32 values[5] = {pTcp->uProtocolVersion, pTcp->ReceiveBufferSize, pTcp->SendBufferSize,
                                    pTcp->MaxMessageSize, pTcp->MaxChunkCount};
    pTcp->ReceiveMaxChunkCount = pTcp->MaxChunkCount;
    for (OpcUa_UInt32 i = 0; i < 5 && OpcUa_IsGood(uStatus); ++i)
    {
        uStatus = OpcUa_UInt32_BinaryEncode(values[i], pOstrm);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_String_BinaryEncode(&pTcp->sURL, pOstrm);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = FlushLastChunk(pTcp, pOstrm);
    }
    OpcUa_Stream_Close(pOstrm);
    OpcUa_Stream_Delete(&pOstrm);
    return uStatus;
}

} // namespace

OpcUa_StatusCode OpcUa_TcpConnection_Create(OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_TcpConnection* pTcp = (OpcUa_TcpConnection*)OpcUa_Memory_Alloc(sizeof(OpcUa_TcpConnection));
    OpcUa_Connection* pGeneric = (OpcUa_Connection*)OpcUa_Memory_Alloc(sizeof(OpcUa_Connection));
    if (pTcp == OpcUa_Null || pGeneric == OpcUa_Null)
    {
        OpcUa_Memory_Free(pTcp);
        OpcUa_Memory_Free(pGeneric);
        return OpcUa_BadOutOfMemory;
    }
    memset(pTcp, 0, sizeof(*pTcp));
    memset(pGeneric, 0, sizeof(*pGeneric));
    pTcp->SanityCheck = OPCUA_TCPCONNECTION_SANITY_CHECK;
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
    pTcp->ReceiveBufferSize = DefaultChunkSize();
    pTcp->SendBufferSize = DefaultChunkSize();
    pTcp->MaxMessageSize = configured(OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxMessageLength, 16777216);
    pTcp->MaxChunkCount = configured(OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount, 0);
    pTcp->ReceiveMaxChunkCount = pTcp->MaxChunkCount;
    OpcUa_String_Initialize(&pTcp->sURL);
    pTcp->pGeneric = pGeneric;

    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pTcp->Mutex);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_SocketManager_Create(&pTcp->SocketManager, 1, 0);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Mutex_Delete(&pTcp->Mutex);
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pTcp);
        OpcUa_Memory_Free(pGeneric);
        return uStatus;
    }
    pGeneric->Handle = pTcp;
    pGeneric->Connect = OpcUa_TcpConnection_Connect;
    pGeneric->Disconnect = OpcUa_TcpConnection_Disconnect;
    pGeneric->BeginSendRequest = OpcUa_TcpConnection_BeginSendRequest;
    pGeneric->EndSendRequest = OpcUa_TcpConnection_EndSendRequest;
    pGeneric->AbortSendRequest = OpcUa_TcpConnection_AbortSendRequest;
    pGeneric->GetReceiveBufferSize = OpcUa_TcpConnection_GetReceiveBufferSize;
    pGeneric->Delete = OpcUa_TcpConnection_Delete;
    pGeneric->AddToSendQueue = OpcUa_TcpConnection_AddToSendQueue;
    pGeneric->CheckProtocolVersion = OpcUa_TcpConnection_CheckProtocolVersion;
    *ppConnection = pGeneric;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpConnection_Connect(OpcUa_Connection* pConnection, OpcUa_String* sUrl,
                                             OpcUa_ClientCredential* pCredentials, OpcUa_UInt32 uSetting,
                                             OpcUa_Connection_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    (void)pCredentials;
    (void)uSetting;
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || pConnection->Connect != OpcUa_TcpConnection_Connect || sUrl == OpcUa_Null ||
        pfnCallback == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_CharA* sText = OpcUa_String_GetRawString(sUrl);
    if (sText == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const size_t uLength = _OpcUa_IsUaString(sUrl) ? OpcUa_String_StrSize(sUrl) : strlen(sText);
    if (uLength == 0 || uLength > OPCUA_TCPCONNECTION_MAX_URL_LENGTH)
    {
        TCPCONNECTION_LOG_ERROR("UA TCP connect refused: EndpointUrl of " << uLength << " bytes, allowed 1.."
                                                                          << OPCUA_TCPCONNECTION_MAX_URL_LENGTH);
        return OpcUa_BadTcpEndpointUrlInvalid;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (pTcp->ConnectionState != OpcUa_TcpConnectionState_Disconnected || pTcp->Socket != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        return OpcUa_BadInvalidState;
    }
    pTcp->NotifyCallback = pfnCallback;
    pTcp->CallbackData = pCallbackData;
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Connecting;
    pTcp->bSocketConnecting = OpcUa_True;
    OpcUa_StatusCode uStatus = OpcUa_String_AttachToString((OpcUa_StringA)sText, (OpcUa_UInt32)uLength, 0, OpcUa_True,
                                                           OpcUa_True, &pTcp->sURL);
    OpcUa_Socket hSocket = OpcUa_Null;
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_SocketManager_CreateClient(pTcp->SocketManager, OpcUa_String_GetRawString(&pTcp->sURL), 0,
                                                   OpcUa_TcpConnection_EventCallback, pConnection, &hSocket);
    }
    if (OpcUa_IsBad(uStatus))
    {
        /* A connect the system refused at once (no address of the host's
         * family, a local port in use, ...): its errno is still the thread's. */
        const OpcUa_UInt32 uError = uStatus == OpcUa_BadCommunicationError ? OpcUa_GetLastError() : 0;
        // The stack's own code stays inside it: the record names the host, the caller gets a standard code.
        const bool bHostUnknown = uStatus == OpcUa_BadHostUnknown;
        pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
        pTcp->bSocketConnecting = OpcUa_False;
        const std::string sUrlText = UrlText(&pTcp->sURL);
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        if (bHostUnknown)
        {
            // At the level of every other failed connect: one cause among several the network has.
            NALTO_LOG(NaltoUtil::TraceLevel::Warning, NaltoUtil::TraceGroup::Stack,
                      "UA TCP connect to " << sUrlText << " failed: its host name could not be resolved");
        }
        else if (uError != 0)
        {
            LogConnectFailure(sUrlText, uError, uStatus);
        }
        return uStatus;
    }
    pTcp->Socket = hSocket;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return OpcUa_GoodCompletesAsynchronously;
}

OpcUa_StatusCode OpcUa_TcpConnection_Disconnect(OpcUa_Connection* pConnection, OpcUa_Boolean bNotifyOnComplete)
{
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || pConnection->Disconnect != OpcUa_TcpConnection_Disconnect)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (pTcp->ConnectionState != OpcUa_TcpConnectionState_Connecting &&
        pTcp->ConnectionState != OpcUa_TcpConnectionState_Connected)
    {
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        return OpcUa_BadInvalidState;
    }
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
    if (pTcp->Socket != OpcUa_Null)
    {
        OpcUa_Socket_Close(pTcp->Socket);
        pTcp->Socket = OpcUa_Null;
    }
    DropSendQueue(pTcp);
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (bNotifyOnComplete)
    {
        return Notify(pTcp, OpcUa_ConnectionEvent_Disconnected, OpcUa_Null, OpcUa_Good);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpConnection_BeginSendRequest(OpcUa_Connection* pConnection, OpcUa_OutputStream** ppOstrm)
{
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || pConnection->BeginSendRequest != OpcUa_TcpConnection_BeginSendRequest ||
        ppOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppOstrm = OpcUa_Null;
    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_StatusCode uStatus = OpcUa_BadConnectionClosed;
    if (pTcp->ConnectionState == OpcUa_TcpConnectionState_Connected)
    {
        uStatus = OpcUa_TcpStream_CreateOutput(pTcp->Socket, OpcUa_TcpStream_MessageType_SecureChannel, OpcUa_Null,
                                               pTcp->SendBufferSize, OpcUa_Null, pTcp->MaxChunkCount, ppOstrm);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpConnection_EndSendRequest(OpcUa_Connection* pConnection, OpcUa_OutputStream** ppOstrm,
                                                    OpcUa_UInt32 uTimeout, OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                    OpcUa_Void* pCallbackData)
{
    (void)uTimeout;
    (void)pfnCallback;
    (void)pCallbackData;
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || pConnection->EndSendRequest != OpcUa_TcpConnection_EndSendRequest ||
        ppOstrm == OpcUa_Null || *ppOstrm == OpcUa_Null || (*ppOstrm)->Handle == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_BadConnectionClosed;
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const bool bConnected = pTcp->ConnectionState == OpcUa_TcpConnectionState_Connected;
    if (bConnected && (*ppOstrm)->Flush == OpcUa_TcpStream_Flush)
    {
        uStatus = FlushLastChunk(pTcp, *ppOstrm);
        OpcUa_StatusCode uClose = OpcUa_Stream_Close(*ppOstrm);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = uClose;
        }
    }
    else if (bConnected)
    {
        uStatus = OpcUa_Stream_Close(*ppOstrm);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    OpcUa_Stream_Delete(ppOstrm);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpConnection_AbortSendRequest(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus,
                                                      OpcUa_String* sReason, OpcUa_OutputStream** ppOstrm)
{
    (void)uStatus;
    (void)sReason;
    if (OwnSlot(pConnection, &OpcUa_Connection::AbortSendRequest, OpcUa_TcpConnection_AbortSendRequest) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (ppOstrm == OpcUa_Null || *ppOstrm == OpcUa_Null)
    {
        return OpcUa_Good;
    }
    if ((*ppOstrm)->Handle == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Stream_Delete(ppOstrm);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpConnection_GetReceiveBufferSize(OpcUa_Connection* pConnection, OpcUa_UInt32* pBufferSize)
{
    OpcUa_TcpConnection* pTcp = OwnSlot(pConnection, &OpcUa_Connection::GetReceiveBufferSize, OpcUa_TcpConnection_GetReceiveBufferSize);
    if (pTcp == OpcUa_Null || pBufferSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    *pBufferSize = pTcp->ReceiveBufferSize;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpConnection_AddToSendQueue(OpcUa_Connection* pConnection, OpcUa_BufferList* pBufferList,
                                                    OpcUa_UInt32 uFlags)
{
    (void)uFlags;
    OpcUa_TcpConnection* pTcp = OwnSlot(pConnection, &OpcUa_Connection::AddToSendQueue, OpcUa_TcpConnection_AddToSendQueue);
    if (pTcp == OpcUa_Null || pBufferList == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    /* A non-empty queue has a writable event armed; an empty one has none,
     * so what is added to it is written now (the rest waits for that event).
     * Nothing here calls the owner: it calls with its channel's write mutex
     * held, and its notify takes the secure connection's mutex, which comes
     * before that one. The owner learns from the status that the queue went
     * empty; a queue left waiting ends in SendQueueEmpty, and a failed write
     * in Disconnected, both raised on the socket's thread. */
    const bool bWasEmpty = pTcp->pSendQueue == OpcUa_Null;
    OpcUa_TcpStream_AppendToQueue(&pTcp->pSendQueue, pBufferList);
    CountQueuedBytes(pTcp, OpcUa_BufferList_UnsentBytes(pBufferList), 0);
    QueueWrite eWrite = OpcUa_TcpStream_QueueWaiting;
    if (bWasEmpty && pTcp->ConnectionState == OpcUa_TcpConnectionState_Connected && pTcp->Socket != OpcUa_Null)
    {
        eWrite = WriteQueue(pTcp);
    }
    if (eWrite == OpcUa_TcpStream_QueueFailed)
    {
        /* closed by the socket's thread, whose close event disconnects the
         * connection and tells the owner (ReadFailure) */
        OpcUa_Socket_Close(pTcp->Socket);
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (eWrite == OpcUa_TcpStream_QueueFailed)
    {
        TCPCONNECTION_LOG_ERROR("UA TCP send queue: socket write failed, disconnecting");
    }
    return eWrite == OpcUa_TcpStream_QueueEmptied ? OpcUa_Good : OpcUa_GoodCompletesAsynchronously;
}

OpcUa_Boolean OpcUa_TcpConnection_SendPending(OpcUa_Connection* pConnection)
{
    OpcUa_TcpConnection* pTcp =
        OwnSlot(pConnection, &OpcUa_Connection::AddToSendQueue, OpcUa_TcpConnection_AddToSendQueue);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_False;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const OpcUa_Boolean bPending = pTcp->pSendQueue != OpcUa_Null ? OpcUa_True : OpcUa_False;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return bPending;
}

OpcUa_UInt32 OpcUa_TcpConnection_QueuedBytes(OpcUa_Connection* pConnection)
{
    const OpcUa_TcpConnection* pTcp =
        OwnSlot(pConnection, &OpcUa_Connection::AddToSendQueue, OpcUa_TcpConnection_AddToSendQueue);
    if (pTcp == OpcUa_Null)
    {
        return 0;
    }
    return __atomic_load_n(&pTcp->uQueuedBytes, __ATOMIC_RELAXED);
}

OpcUa_StatusCode OpcUa_TcpConnection_CheckProtocolVersion(OpcUa_Connection* pConnection,
                                                          OpcUa_UInt32 uProtocolVersion)
{
    OpcUa_TcpConnection* pTcp = OwnSlot(pConnection, &OpcUa_Connection::CheckProtocolVersion, OpcUa_TcpConnection_CheckProtocolVersion);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return uProtocolVersion == pTcp->uProtocolVersion ? OpcUa_Good : OpcUa_BadProtocolVersionUnsupported;
}

OpcUa_StatusCode OpcUa_TcpConnection_BeginReceiveResponse(OpcUa_Connection* pConnection,
                                                          OpcUa_InputStream** ppInputStream)
{
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || ppInputStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const OpcUa_UInt32 uSize = pTcp->ReceiveBufferSize != 0 ? pTcp->ReceiveBufferSize : DefaultChunkSize();
    OpcUa_StatusCode uStatus = OpcUa_TcpStream_CreateInput(pTcp->Socket, uSize, ppInputStream);
    if (OpcUa_IsGood(uStatus))
    {
        DropStream(&pTcp->IncomingStream);
        pTcp->IncomingStream = *ppInputStream;
    }
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return uStatus;
}

OpcUa_Void OpcUa_TcpConnection_Delete(OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpConnection* pTcp = TcpOf(*ppConnection);
    if (pTcp == OpcUa_Null)
    {
        return;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (pTcp->ConnectionState != OpcUa_TcpConnectionState_Disconnected && pTcp->Socket != OpcUa_Null)
    {
        OpcUa_Socket_Close(pTcp->Socket);
    }
    pTcp->Socket = OpcUa_Null;
    pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
    DropSendQueue(pTcp);
    OpcUa_Mutex_Unlock(pTcp->Mutex);

    /* ends the loop thread: no event reaches the connection afterwards */
    OpcUa_SocketManager_Delete(&pTcp->SocketManager);

    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_String_Clear(&pTcp->sURL);
    DropStream(&pTcp->IncomingStream);
    DropSendQueue(pTcp);
    pTcp->SanityCheck = 0;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    OpcUa_Mutex_Delete(&pTcp->Mutex);
    OpcUa_Memory_Free(pTcp);
    OpcUa_Memory_Free(*ppConnection);
    *ppConnection = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_TcpConnection_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                   OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                   OpcUa_Boolean bIsSSL)
{
    (void)usPortNumber;
    (void)bIsSSL;
    OpcUa_Connection* pConnection = (OpcUa_Connection*)pUserData;
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const bool bTaken = pTcp->ConnectionState != OpcUa_TcpConnectionState_Disconnected;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (!bTaken)
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uSocketEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
        uStatus = OpcUa_TcpConnection_ReadEventHandler(pConnection, hSocket);
        break;
    case OPCUA_SOCKET_WRITE_EVENT:
        uStatus = OpcUa_TcpConnection_WriteEventHandler(pConnection, hSocket);
        break;
    case OPCUA_SOCKET_EXCEPT_EVENT:
        uStatus = OpcUa_TcpConnection_ExceptEventHandler(pConnection, hSocket);
        break;
    case OPCUA_SOCKET_CONNECT_EVENT:
        uStatus = OpcUa_TcpConnection_ConnectEventHandler(pConnection, hSocket);
        break;
    case OPCUA_SOCKET_CLOSE_EVENT:
        /* a socket closed while the connection still counts as open: the
         * send queue's write failed in AddToSendQueue, which may not tell
         * the owner itself */
        ReadFailure(pTcp);
        break;
    default:
        break;
    }
    return OpcUa_MaskedStatus(uStatus);
}

OpcUa_StatusCode OpcUa_TcpConnection_ConnectEventHandler(OpcUa_Connection* pConnection, OpcUa_Socket hSocket)
{
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null || hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    pTcp->Socket = hSocket;
    pTcp->bSocketConnecting = OpcUa_False;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return SendHello(pTcp, hSocket);
}

OpcUa_StatusCode OpcUa_TcpConnection_ReadEventHandler(OpcUa_Connection* pConnection, OpcUa_Socket hSocket)
{
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (hSocket == OpcUa_Null)
    {
        ReadFailure(pTcp);
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_InputStream* pStream = pTcp->IncomingStream;
    pTcp->IncomingStream = OpcUa_Null;
    const OpcUa_UInt32 uSize = pTcp->ReceiveBufferSize != 0 ? pTcp->ReceiveBufferSize : DefaultChunkSize();
    const OpcUa_UInt32 uMaxChunkCount = pTcp->ReceiveMaxChunkCount;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (pStream == OpcUa_Null)
    {
        OpcUa_StatusCode uStatus = OpcUa_TcpStream_CreateInput(hSocket, uSize, &pStream);
        if (OpcUa_IsBad(uStatus))
        {
            ReadFailure(pTcp);
            return uStatus;
        }
    }

    OpcUa_StatusCode uStatus = OpcUa_TcpStream_DataReady(pStream);
    if (uStatus == OpcUa_GoodCallAgain)
    {
        OpcUa_Mutex_Lock(pTcp->Mutex);
        if (pTcp->IncomingStream == OpcUa_Null)
        {
            pTcp->IncomingStream = pStream;
            pStream = OpcUa_Null;
        }
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        DropStream(&pStream);
        return OpcUa_GoodCallAgain;
    }
    if (OpcUa_IsBad(uStatus))
    {
        ReadFailure(pTcp);
        DropStream(&pStream);
        return OpcUa_Good;
    }

    OpcUa_TcpInputStream* pTcpStream = (OpcUa_TcpInputStream*)pStream->Handle;
    OpcUa_StatusCode uResult = OpcUa_Good;
    switch (pTcpStream->MessageType)
    {
    case OpcUa_TcpStream_MessageType_Acknowledge:
        uResult = ProcessAcknowledge(pTcp, pStream);
        break;
    case OpcUa_TcpStream_MessageType_Error:
    case OpcUa_TcpStream_MessageType_SecureChannel:
    {
        OpcUa_ConnectionEvent eEvent = OpcUa_ConnectionEvent_Response;
        if (pTcpStream->IsAbort)
        {
            pTcp->uCurrentChunk = 0;
            eEvent = OpcUa_ConnectionEvent_ResponseAbort;
        }
        else if (pTcpStream->IsFinal)
        {
            pTcp->uCurrentChunk = 0;
        }
        else
        {
            ++pTcp->uCurrentChunk;
            eEvent = OpcUa_ConnectionEvent_ResponsePartial;
            if (uMaxChunkCount != 0 && pTcp->uCurrentChunk >= uMaxChunkCount)
            {
                TCPCONNECTION_LOG_ERROR("UA TCP response refused: " << pTcp->uCurrentChunk
                                                                    << " intermediate chunks reach the limit of "
                                                                    << uMaxChunkCount);
                pTcp->uCurrentChunk = 0;
                DropStream(&pStream);
                Notify(pTcp, OpcUa_ConnectionEvent_Response, OpcUa_Null, OpcUa_BadTcpMessageTooLarge);
                return OpcUa_BadTcpMessageTooLarge;
            }
        }
        if (pTcpStream->MessageType == OpcUa_TcpStream_MessageType_SecureChannel)
        {
            OpcUa_Stream_SetPosition(pStream, 0);
            Notify(pTcp, eEvent, &pStream, OpcUa_Good);
        }
        else
        {
            uResult = ProcessError(pTcp, pStream);
        }
        break;
    }
    default:
        /* a HEL, or whatever else a server should not send, is dropped */
        break;
    }
    DropStream(&pStream);
    return uResult;
}

OpcUa_StatusCode OpcUa_TcpConnection_WriteEventHandler(OpcUa_Connection* pConnection, OpcUa_Socket hSocket)
{
    (void)hSocket;
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    for (;;)
    {
        OpcUa_Mutex_Lock(pTcp->Mutex);
        if (pTcp->pSendQueue == OpcUa_Null)
        {
            OpcUa_Mutex_Unlock(pTcp->Mutex);
            return OpcUa_Good;
        }
        const QueueWrite eWrite = WriteQueue(pTcp);
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        if (eWrite == OpcUa_TcpStream_QueueFailed)
        {
            TCPCONNECTION_LOG_ERROR("UA TCP send queue: socket write failed, disconnecting");
            return OpcUa_TcpConnection_Disconnect(pConnection, OpcUa_True);
        }
        if (eWrite == OpcUa_TcpStream_QueueWaiting)
        {
            return OpcUa_Good;
        }
        /* on the socket's thread, holding no lock: the owner may hand on
         * what it kept back, which comes here again */
        Notify(pTcp, OpcUa_ConnectionEvent_SendQueueEmpty, OpcUa_Null, OpcUa_Good);
    }
}

OpcUa_StatusCode OpcUa_TcpConnection_ExceptEventHandler(OpcUa_Connection* pConnection, OpcUa_Socket hSocket)
{
    (void)hSocket;
    /* First, before anything may change it: the platform hands a failed
     * connect's error over in errno. */
    const OpcUa_UInt32 uError = OpcUa_GetLastError();
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    const bool bConnectFailed =
        pTcp->ConnectionState == OpcUa_TcpConnectionState_Connecting && pTcp->bSocketConnecting;
    const std::string sUrlText = bConnectFailed ? UrlText(&pTcp->sURL) : std::string();
    pTcp->bSocketConnecting = OpcUa_False;
    if (pTcp->ConnectionState == OpcUa_TcpConnectionState_Connecting ||
        pTcp->ConnectionState == OpcUa_TcpConnectionState_Connected)
    {
        pTcp->ConnectionState = OpcUa_TcpConnectionState_Disconnected;
    }
    if (pTcp->Socket != OpcUa_Null)
    {
        OpcUa_Socket_Close(pTcp->Socket);
        pTcp->Socket = OpcUa_Null;
    }
    DropSendQueue(pTcp);
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (bConnectFailed)
    {
        LogConnectFailure(sUrlText, uError, OpcUa_BadCommunicationError);
    }
    Notify(pTcp, OpcUa_ConnectionEvent_Error, OpcUa_Null, OpcUa_BadCommunicationError);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpConnection_DisconnectEventHandler(OpcUa_Connection* pConnection, OpcUa_Socket hSocket)
{
    (void)hSocket;
    OpcUa_TcpConnection* pTcp = TcpOf(pConnection);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    ReadFailure(pTcp);
    return OpcUa_Good;
}
