#include "opcua_tcplistener.h"
#include "opcua_queuedresponses.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <unordered_map>

#include "nalto_log.h"
#include "nalto_peerrecordgate.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_proxystub.h"
#include "opcua_record_handle.h"
#include "opcua_socket.h"
#include "opcua_standardstatus.h"
#include "opcua_tcpstream.h"
#include "opcua_utilities.h"

namespace {

#define TCPLISTENER_LOG_ERROR(message) \
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, message)

/* Whether the connection keeps the record now offered (counted): only once
 * OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES records went before it. Any
 * thread that ends a response or reads a chunk of the connection. */
bool KeepsRecords(OpcUa_TcpListener_Connection* pConnection)
{
    OpcUa_UInt32& offered = pConnection->uintRecordsOffered;
    return __atomic_load_n(&offered, __ATOMIC_RELAXED) >= OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES ||
           __atomic_add_fetch(&offered, 1, __ATOMIC_RELAXED) > OPCUA_TCPLISTENER_RECORDS_BEFORE_SPARES;
}

OpcUa_TcpListener* TcpOf(OpcUa_Listener* pListener)
{
    return OpcUaRecordHandle::of<OpcUa_TcpListener>(pListener, OPCUA_TCPLISTENER_SANITY_CHECK);
}

/* The record behind the generic one when its slot for the operation holds
 * this transport's function; else null. */
template <typename Operation>
OpcUa_TcpListener* OwnSlot(OpcUa_Listener* pRecord, Operation* OpcUa_Listener::*slot, Operation* pOwn)
{
    return OpcUaRecordHandle::ownSlot<OpcUa_TcpListener>(pRecord, slot, pOwn, OPCUA_TCPLISTENER_SANITY_CHECK);
}

using OpcUaRecordHandle::configured;

OpcUa_StatusCode Notify(OpcUa_TcpListener* pTcp, OpcUa_ListenerEvent eEvent, OpcUa_TcpListener_Connection* pConnection,
                        OpcUa_InputStream** ppStream, OpcUa_StatusCode uStatus)
{
    OpcUa_Listener_PfnOnNotify* pfnCallback = pTcp->Callback;
    if (pfnCallback == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return pfnCallback(&pTcp->Base, pTcp->CallbackData, eEvent, pConnection, ppStream, uStatus);
}

void DropStream(OpcUa_InputStream** ppStream)
{
    if (ppStream != OpcUa_Null && *ppStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(*ppStream);
        OpcUa_Stream_Delete(ppStream);
        *ppStream = OpcUa_Null;
    }
}

OpcUa_Socket SocketOfStream(OpcUa_InputStream* pStream)
{
    return ((OpcUa_TcpInputStream*)pStream->Handle)->Socket;
}

/* Gives the bytes of the connection's unfinished request back to the
 * listener's budget; a second call finds nothing to give. Bytes dropped
 * (the request refused, aborted or cut by the close) rather than handed on
 * whole are told as gone when the connection is deleted: a peer that held
 * megabytes and left leaves them as free heap that the owner may hand back. */
void ReleaseAssembly(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pConnection, bool bDropped)
{
    const OpcUa_UInt32 uBytes = __atomic_exchange_n(&pConnection->uAssemblyBytes, 0U, __ATOMIC_ACQ_REL);
    if (uBytes != 0 && pTcp != OpcUa_Null)
    {
        __atomic_sub_fetch(&pTcp->uAssemblyBytes, uBytes, __ATOMIC_ACQ_REL);
    }
    if (uBytes != 0 && bDropped)
    {
        __atomic_add_fetch(&pConnection->uDroppedBytes, (OpcUa_UInt64)uBytes, __ATOMIC_ACQ_REL);
    }
}

/* Takes the connection out of the listener's list and out of its socket
 * (ConnectionOfSocket), on the socket's thread; a slot used again since
 * holds another record and keeps it. */
OpcUa_StatusCode Unlist(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pConnection)
{
    const OpcUa_StatusCode uStatus =
        OpcUa_TcpListener_ConnectionManager_RemoveConnection(pTcp->ConnectionManager, pConnection);
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_P_Socket_ClearOwnerRecord(pConnection->Socket, pConnection);
    }
    return uStatus;
}

/* A queue of answers that held this much at once (a large answer, or many a
 * client did not read) leaves its heap free in the C library's arenas once it
 * is written or dropped: it is told as gone, so that the heap goes back as
 * after a large answer. Below it a steady load of answers is told nothing. */
#define OPCUA_TCPLISTENER_QUEUED_GONE_BYTES (8u << 20)

/* The peak of a queue that has just emptied or is dropped, if it is to be
 * told as gone (0 otherwise); the peak starts again. With the connection's
 * mutex held, or on a connection no thread reaches any more. */
OpcUa_UInt64 TakeQueuedPeakGone(OpcUa_TcpListener_Connection* pConnection)
{
    const OpcUa_UInt32 uPeak = pConnection->uQueuedPeak;
    pConnection->uQueuedPeak = 0;
    return uPeak >= OPCUA_TCPLISTENER_QUEUED_GONE_BYTES ? uPeak : 0;
}

/* Deletes a connection that is in no manager any more. */
void DeleteConnection(OpcUa_TcpListener_Connection* pConnection)
{
    if (pConnection->pListenerHandle != OpcUa_Null)
    {
        ReleaseAssembly(TcpOf(pConnection->pListenerHandle), pConnection, true);
    }
    /* answers still queued go with the connection */
    const OpcUa_UInt64 uQueuedGone = TakeQueuedPeakGone(pConnection);
    const OpcUa_UInt64 uDropped =
        __atomic_exchange_n(&pConnection->uDroppedBytes, 0U, __ATOMIC_ACQ_REL) + uQueuedGone;
    OpcUa_TcpListener_Connection_Delete(&pConnection);
    OpcUa_Memory_HeldBytesGone(uDropped);
}

/* The bytes and age (ms at uNow) of a connection's unfinished request, if it
 * has one that was not refused yet. Fields are read atomically: the
 * connection's socket thread changes them outside the list lock. */
bool UnfinishedRequest(OpcUa_TcpListener_Connection* pConnection, OpcUa_UInt32 uNow, OpcUa_UInt32* puBytes,
                       OpcUa_UInt32* puAge)
{
    *puBytes = __atomic_load_n(&pConnection->uAssemblyBytes, __ATOMIC_ACQUIRE);
    if (*puBytes == 0 || __atomic_load_n(&pConnection->bAssemblyRefused, __ATOMIC_ACQUIRE))
    {
        return false;
    }
    *puAge = uNow - __atomic_load_n(&pConnection->uAssemblyStart, __ATOMIC_ACQUIRE);
    if (*puAge > 0x7FFFFFFFu)
    {
        /* The socket's thread stamped the start after uNow was read (it does
         * not take the list lock): a request just begun, not one 49 days old. */
        *puAge = 0;
    }
    return true;
}

OpcUa_UInt32 PositiveOr(OpcUa_Int32 iValue, OpcUa_UInt32 uFallback)
{
    return iValue > 0 ? (OpcUa_UInt32)iValue : uFallback;
}

OpcUa_UInt32 Now(OpcUa_TcpListener* pTcp)
{
    return pTcp->pfnTickCount != OpcUa_Null ? pTcp->pfnTickCount() : OpcUa_GetTickCount();
}

/* Unfinished requests of other connections refused by one sweep at most;
 * the rest wait for the next chunk. */
constexpr OpcUa_UInt32 kMaxRefusalsPerSweep = 16;

struct Refusal
{
    OpcUa_TcpListener_Connection* pConnection;
    OpcUa_StatusCode uStatus;
};

/* Picks the refusals among the unfinished requests of all connections: each
 * past the deadline, then, while the bytes held exceed the budget, the
 * oldest left. The chosen ones are marked so that no other sweep takes them
 * again. Reports whether the caller's own connection was picked, and with
 * which status. Under the connection list's lock. */
OpcUa_UInt32 PickRefusals(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pSelf, Refusal* pRefusals,
                          OpcUa_StatusCode* puSelfStatus)
{
    OpcUa_List* pList = pTcp->ConnectionManager->Connections;
    const OpcUa_UInt32 uNow = Now(pTcp);
    OpcUa_UInt32 uCount = 0;
    OpcUa_UInt64 uHeld = __atomic_load_n(&pTcp->uAssemblyBytes, __ATOMIC_ACQUIRE);
    *puSelfStatus = OpcUa_Good;
    auto pick = [&](OpcUa_TcpListener_Connection* pConnection, OpcUa_StatusCode uStatus, OpcUa_UInt32 uBytes) {
        __atomic_store_n(&pConnection->bAssemblyRefused, OpcUa_True, __ATOMIC_RELEASE);
        uHeld = uHeld > uBytes ? uHeld - uBytes : 0;
        if (pConnection == pSelf)
        {
            *puSelfStatus = uStatus;
        }
        else
        {
            pRefusals[uCount++] = Refusal{pConnection, uStatus};
        }
    };
    OpcUa_List_ResetCurrent(pList);
    for (auto* pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pList);
         pConnection != OpcUa_Null && uCount < kMaxRefusalsPerSweep;
         pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetNextElement(pList))
    {
        OpcUa_UInt32 uBytes = 0;
        OpcUa_UInt32 uAge = 0;
        if (!UnfinishedRequest(pConnection, uNow, &uBytes, &uAge))
        {
            continue;
        }
        if (uAge > pTcp->MessageTimeout)
        {
            TCPLISTENER_LOG_ERROR("UA TCP request refused: unfinished for " << uAge << " ms, the message timeout is "
                                                                            << pTcp->MessageTimeout << " ms ("
                                                                            << pConnection->achPeerInfo << ")");
            pick(pConnection, OpcUa_BadTimeout, uBytes);
        }
    }
    while (uHeld > pTcp->MaxAssemblyBytes && uCount < kMaxRefusalsPerSweep && *puSelfStatus == OpcUa_Good)
    {
        OpcUa_TcpListener_Connection* pOldest = OpcUa_Null;
        OpcUa_UInt32 uOldestAge = 0;
        OpcUa_UInt32 uOldestBytes = 0;
        OpcUa_List_ResetCurrent(pList);
        for (auto* pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pList);
             pConnection != OpcUa_Null; pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetNextElement(pList))
        {
            OpcUa_UInt32 uBytes = 0;
            OpcUa_UInt32 uAge = 0;
            if (!UnfinishedRequest(pConnection, uNow, &uBytes, &uAge))
            {
                continue;
            }
            if (pOldest == OpcUa_Null || uAge > uOldestAge)
            {
                pOldest = pConnection;
                uOldestAge = uAge;
                uOldestBytes = uBytes;
            }
        }
        if (pOldest == OpcUa_Null)
        {
            break;
        }
        TCPLISTENER_LOG_ERROR("UA TCP request refused: unfinished requests hold " << uHeld
                                                                                  << " bytes, the assembly budget is "
                                                                                  << pTcp->MaxAssemblyBytes
                                                                                  << "; the oldest goes ("
                                                                                  << pOldest->achPeerInfo << ")");
        pick(pOldest, OpcUa_BadTcpNotEnoughResources, uOldestBytes);
    }
    return uCount;
}

/* Refuses the unfinished requests that PickRefusals chose on other
 * connections. With one socket thread for all connections the owner is told
 * as for any refused request (it sends the ERR and closes); with a thread
 * per client the connection belongs to another thread, so only its socket is
 * closed here, under the list lock that keeps the connection alive, and its
 * thread reports the close. Reports whether the own connection was picked. */
OpcUa_StatusCode SweepAssemblies(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pSelf)
{
    /* No connection holds an unfinished request (the listener's total is
     * the sum of theirs): nothing to sweep, and no walk of every connection
     * for each request. One that starts meanwhile is swept by a later
     * chunk, as when it starts just after the walk. */
    if (__atomic_load_n(&pTcp->uAssemblyBytes, __ATOMIC_ACQUIRE) == 0)
    {
        return OpcUa_Good;
    }
    Refusal refusals[kMaxRefusalsPerSweep];
    OpcUa_StatusCode uSelfStatus = OpcUa_Good;
    const bool bOwnThread = pTcp->bClientThreads == OpcUa_False;
    OpcUa_List* pList = pTcp->ConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    const OpcUa_UInt32 uCount = PickRefusals(pTcp, pSelf, refusals, &uSelfStatus);
    if (!bOwnThread)
    {
        for (OpcUa_UInt32 i = 0; i < uCount; ++i)
        {
            OpcUa_Socket hSocket = __atomic_load_n(&refusals[i].pConnection->Socket, __ATOMIC_ACQUIRE);
            if (hSocket != OpcUa_Null)
            {
                OpcUa_Socket_Close(hSocket);
            }
        }
    }
    OpcUa_List_Leave(pList);
    if (bOwnThread)
    {
        for (OpcUa_UInt32 i = 0; i < uCount; ++i)
        {
            OpcUa_TcpListener_Connection* pConnection = refusals[i].pConnection;
            pConnection->uCurrentChunk = 0;
            ReleaseAssembly(pTcp, pConnection, true);
            if (pTcp->Callback != OpcUa_Null)
            {
                Notify(pTcp, OpcUa_ListenerEvent_Request, pConnection, OpcUa_Null, refusals[i].uStatus);
            }
        }
    }
    return uSelfStatus;
}

/* Publishes whether the send queue holds bytes, for OpcUa_TcpListener_SendPending.
 * With the connection's mutex held, after every change of the queue's head
 * (an entry queued, the last one written): at every release of the mutex the
 * flag is what the queue is. */
void NoteSendQueue(OpcUa_TcpListener_Connection* pConnection)
{
    __atomic_store_n(&pConnection->bSendPending, pConnection->pSendQueue != OpcUa_Null ? OpcUa_True : OpcUa_False,
                     __ATOMIC_RELEASE);
}

/* Moves the listener's total of unsent bytes from a connection's old count
 * to its new one: by the count's own change, so that the total stays the sum
 * of the counts whatever each saturated at. */
void MoveQueuedBytesTotal(OpcUa_TcpListener_Connection* pConnection, OpcUa_UInt32 uBefore, OpcUa_UInt32 uAfter)
{
    OpcUa_UInt64* puTotal = pConnection->puQueuedBytesTotal;
    if (puTotal == OpcUa_Null || uBefore == uAfter)
    {
        return;
    }
    OpcUa_PeerQueue_Move(pConnection->pPeerQueue, uBefore, uAfter);
    if (uAfter > uBefore)
    {
        __atomic_add_fetch(puTotal, (OpcUa_UInt64)(uAfter - uBefore), __ATOMIC_RELAXED);
    }
    else
    {
        __atomic_sub_fetch(puTotal, (OpcUa_UInt64)(uBefore - uAfter), __ATOMIC_RELAXED);
    }
}

/* Changes the count of unsent queued bytes (uQueuedBytes) by what was
 * queued and what was written, and the listener's total with it; with the
 * connection's mutex held, which every change of the count takes, so the
 * load and store need no read-modify-write (the total, which all
 * connections change, is added to atomically). */
/* Returns the bytes to be told as gone when the queue has just emptied
 * (TakeQueuedPeakGone), for the caller to tell once it has let the mutex go. */
OpcUa_UInt64 CountQueuedBytes(OpcUa_TcpListener_Connection* pConnection, OpcUa_UInt32 uAdded, OpcUa_UInt32 uWritten)
{
    const OpcUa_UInt32 uBefore = __atomic_load_n(&pConnection->uQueuedBytes, __ATOMIC_RELAXED);
    OpcUa_UInt32 uBytes = uAdded > 0xFFFFFFFFU - uBefore ? 0xFFFFFFFFU : uBefore + uAdded;
    uBytes = uWritten > uBytes ? 0 : uBytes - uWritten;
    if (pConnection->pSendQueue == OpcUa_Null)
    {
        uBytes = 0;
    }
    __atomic_store_n(&pConnection->uQueuedBytes, uBytes, __ATOMIC_RELAXED);
    MoveQueuedBytesTotal(pConnection, uBefore, uBytes);
    if (uBytes > pConnection->uQueuedPeak)
    {
        pConnection->uQueuedPeak = uBytes;
    }
    return uBytes == 0 ? TakeQueuedPeakGone(pConnection) : 0;
}

/* OpcUa_TcpStream_FlushLastBehindQueue into the connection's send queue,
 * counting what it queued (the queue's new last entry); with the
 * connection's mutex held. */
OpcUa_StatusCode FlushBehindSendQueue(OpcUa_TcpListener_Connection* pConnection, OpcUa_OutputStream* pOstrm,
                                      OpcUa_Boolean* pbQueued)
{
    OpcUa_StatusCode uStatus = OpcUa_TcpStream_FlushLastBehindQueue(pOstrm, &pConnection->pSendQueue, pbQueued);
    if (*pbQueued)
    {
        const OpcUa_BufferList* pLast = pConnection->pSendQueue;
        while (pLast != OpcUa_Null && pLast->pNext != OpcUa_Null)
        {
            pLast = pLast->pNext;
        }
        CountQueuedBytes(pConnection, OpcUa_BufferList_UnsentBytes(pLast), 0);
    }
    NoteSendQueue(pConnection);
    return uStatus;
}

/* The ERR this listener sends: header, status and a Reason of at most
 * kMaxReason bytes (OpcUa_TcpStream_ErrorReason). */
constexpr OpcUa_UInt32 kMaxReason = 96;
constexpr OpcUa_UInt32 kErrorSize = OPCUA_TCPSTREAM_HEADER_SIZE + 4 + 4 + kMaxReason;

/* Builds the ERR (status, Reason) and sends it behind the send queue;
 * with the connection's mutex held. Its stream holds just that: a buffer of
 * the chunk size would stay in the memory of every connection thread that
 * ever sent one. */
OpcUa_StatusCode SendError(OpcUa_TcpListener_Connection* pConnection,
                           OpcUa_StatusCode uError)
{
    uError = OpcUa_StatusCode_ToStandard(uError);
    OpcUa_OutputStream* pOstrm = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        OpcUa_TcpStream_CreateOutput(pConnection->Socket, OpcUa_TcpStream_MessageType_Error, OpcUa_Null,
                                     kErrorSize, OpcUa_Null, pConnection->MaxChunkCount, &pOstrm);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    std::string reason = OpcUa_TcpStream_ErrorReason(uError);
    if (reason.size() > kMaxReason)
    {
        reason.resize(kMaxReason);
    }
    OpcUa_String sReason;
    OpcUa_String_Initialize(&sReason);
    OpcUa_String_AttachReadOnly(&sReason, reason.c_str());
    uStatus = OpcUa_UInt32_BinaryEncode(uError, pOstrm);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_String_BinaryEncode(&sReason, pOstrm);
    }
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_Boolean bQueued = OpcUa_False;
        uStatus = FlushBehindSendQueue(pConnection, pOstrm, &bQueued);
    }
    OpcUa_Stream_Close(pOstrm);
    OpcUa_Stream_Delete(&pOstrm);
    return uStatus;
}

/* Accepted sockets waiting for their HEL (OpcUa_TcpListener::Unestablished). */
struct Unestablished
{
    OpcUa_Socket hSocket;
    OpcUa_UInt32 uAcceptedAt;  /* when its accept event came: the list's order */
    OpcUa_UInt32 uAcceptOrder; /* its place among the listener's accepts */
};

/* Closes the oldest waiting socket; with the list's mutex held. The socket
 * is still open: its close event, which would take it out of the list,
 * waits for this mutex, so the handle cannot have been reused. */
void CloseOldestUnestablished(OpcUa_TcpListener* pTcp)
{
    Unestablished* pOldest = (Unestablished*)OpcUa_List_RemoveFirstElement(pTcp->Unestablished);
    if (pOldest != OpcUa_Null)
    {
        OpcUa_Socket_Close(pOldest->hSocket);
        OpcUa_Memory_Free(pOldest);
    }
}

/* Closes the waiting socket accepted first (by the order the system handed
 * the connections over, not the order their accept events came in); with
 * the list's mutex held, the socket still open as in CloseOldestUnestablished. */
void CloseFirstAcceptedUnestablished(OpcUa_TcpListener* pTcp)
{
    Unestablished* pFirst = OpcUa_Null;
    OpcUa_List_ResetCurrent(pTcp->Unestablished);
    for (Unestablished* pEntry = (Unestablished*)OpcUa_List_GetCurrentElement(pTcp->Unestablished);
         pEntry != OpcUa_Null; pEntry = (Unestablished*)OpcUa_List_GetNextElement(pTcp->Unestablished))
    {
        if (pFirst == OpcUa_Null || (OpcUa_Int32)(pEntry->uAcceptOrder - pFirst->uAcceptOrder) < 0)
        {
            pFirst = pEntry;
        }
    }
    if (pFirst != OpcUa_Null)
    {
        OpcUa_List_DeleteElement(pTcp->Unestablished, pFirst);
        OpcUa_Socket_Close(pFirst->hSocket);
        OpcUa_Memory_Free(pFirst);
    }
}

/* A socket was accepted: it gets HelloTimeout ms for its HEL, and while more
 * than MaxUnestablished wait, the one accepted first goes. With a thread
 * per connection the accept events come in the order the threads run, so a
 * client accepted last, whose event came early, would otherwise be taken
 * for the oldest once the events of connections accepted before it follow
 * (a flood of silent peers would then close a good client); the socket being
 * noted may itself be the one accepted first and go. */
void NoteAccepted(OpcUa_TcpListener* pTcp, OpcUa_Socket hSocket)
{
    Unestablished* pEntry = (Unestablished*)OpcUa_Memory_Alloc(sizeof(Unestablished));
    OpcUa_List_Enter(pTcp->Unestablished);
    OpcUa_StatusCode uStatus = OpcUa_BadOutOfMemory;
    if (pEntry != OpcUa_Null)
    {
        pEntry->hSocket = hSocket;
        pEntry->uAcceptedAt = OpcUa_GetTickCount();
        pEntry->uAcceptOrder = OpcUa_P_Socket_AcceptOrder(hSocket);
        uStatus = OpcUa_List_AddElementToEnd(pTcp->Unestablished, pEntry);
    }
    if (OpcUa_IsBad(uStatus))
    {
        /* a socket nothing bounds is not kept */
        TCPLISTENER_LOG_ERROR("UA TCP listener: an accepted socket is closed, no room to track its HEL deadline");
        OpcUa_Socket_Close(hSocket);
        OpcUa_Memory_Free(pEntry);
        OpcUa_List_Leave(pTcp->Unestablished);
        return;
    }
    OpcUa_UInt32 uCount = 0;
    OpcUa_List_GetNumberOfElements(pTcp->Unestablished, &uCount);
    if (uCount > pTcp->MaxUnestablished)
    {
        TCPLISTENER_LOG_ERROR("UA TCP listener: " << uCount
                              << " accepted sockets without a HEL exceed iTcpListener_MaxUnestablishedConnections ("
                              << pTcp->MaxUnestablished << "); the one accepted first is closed");
        while (uCount > pTcp->MaxUnestablished)
        {
            CloseFirstAcceptedUnestablished(pTcp);
            --uCount;
        }
    }
    OpcUa_List_Leave(pTcp->Unestablished);
}

/* The socket sent its HEL or is closing: it no longer waits. */
void ForgetUnestablished(OpcUa_TcpListener* pTcp, OpcUa_Socket hSocket)
{
    OpcUa_List_Enter(pTcp->Unestablished);
    OpcUa_List_ResetCurrent(pTcp->Unestablished);
    Unestablished* pEntry = (Unestablished*)OpcUa_List_GetCurrentElement(pTcp->Unestablished);
    while (pEntry != OpcUa_Null)
    {
        if (pEntry->hSocket == hSocket)
        {
            OpcUa_List_DeleteCurrentElement(pTcp->Unestablished);
            OpcUa_Memory_Free(pEntry);
            break;
        }
        pEntry = (Unestablished*)OpcUa_List_GetNextElement(pTcp->Unestablished);
    }
    OpcUa_List_Leave(pTcp->Unestablished);
}

/* Drops every entry without closing (the sockets are gone with their manager). */
void ClearUnestablished(OpcUa_TcpListener* pTcp)
{
    OpcUa_List_Enter(pTcp->Unestablished);
    Unestablished* pEntry = (Unestablished*)OpcUa_List_RemoveFirstElement(pTcp->Unestablished);
    while (pEntry != OpcUa_Null)
    {
        OpcUa_Memory_Free(pEntry);
        pEntry = (Unestablished*)OpcUa_List_RemoveFirstElement(pTcp->Unestablished);
    }
    OpcUa_List_Leave(pTcp->Unestablished);
}

OpcUa_StatusCode HelloTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer, OpcUa_UInt32)
{
    OpcUa_TcpListener_ExpireHellos((OpcUa_Listener*)pvCallbackData, OpcUa_GetTickCount());
    /* a stalled request must not wait for some other chunk to be noticed */
    OpcUa_TcpListener_ExpireRequests((OpcUa_Listener*)pvCallbackData);
    return OpcUa_Good;
}

OpcUa_StatusCode HelloTimerKill(OpcUa_Void*, OpcUa_Timer, OpcUa_UInt32)
{
    return OpcUa_Good;
}

/* Stops the HEL deadline timer; not under the listener's mutex. */
void StopHelloTimer(OpcUa_TcpListener* pTcp)
{
    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_Timer hTimer = pTcp->HelloTimer;
    pTcp->HelloTimer = OpcUa_Null;
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    if (hTimer != OpcUa_Null)
    {
        OpcUa_Timer_Delete(&hTimer);
    }
}

/* The socket's input stream, either the connection's current one or the
 * pending one; null when there is none. */
OpcUa_InputStream* TakeStream(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pConnection,
                              OpcUa_Socket hSocket)
{
    OpcUa_InputStream* pStream = OpcUa_Null;
    if (pConnection != OpcUa_Null)
    {
        OpcUa_Mutex_Lock(pConnection->Mutex);
        pStream = pConnection->pInputStream;
        pConnection->pInputStream = OpcUa_Null;
        OpcUa_Mutex_Unlock(pConnection->Mutex);
    }
    if (pStream == OpcUa_Null)
    {
        OpcUa_TcpListener_LookForPendingMessage(pTcp, hSocket, &pStream);
    }
    return pStream;
}

/* Reads the HEL's fields into the connection. The EndpointUrl is limited
 * to 4096 bytes and to the bytes left in the chunk. */
OpcUa_StatusCode DecodeHello(OpcUa_TcpListener_Connection* pConnection, OpcUa_InputStream* pIstrm,
                             OpcUa_UInt32 values[5])
{
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < 5 && OpcUa_IsGood(uStatus); ++i)
    {
        uStatus = OpcUa_UInt32_BinaryDecode(&values[i], pIstrm);
    }
    if (OpcUa_IsBad(uStatus))
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: shorter than its five numeric fields");
        return OpcUa_BadDecodingError;
    }
    OpcUa_UInt32 uPosition = 0;
    OpcUa_Int32 iLength = 0;
    OpcUa_Stream_GetPosition(pIstrm, &uPosition);
    uStatus = OpcUa_Int32_BinaryDecode(&iLength, pIstrm);
    if (OpcUa_IsBad(uStatus))
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: no EndpointUrl length");
        return OpcUa_BadDecodingError;
    }
    if (iLength > (OpcUa_Int32)OPCUA_TCPLISTENER_MAX_URL_LENGTH)
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: EndpointUrl of " << iLength << " bytes, at most "
                                                                    << OPCUA_TCPLISTENER_MAX_URL_LENGTH);
        return OpcUa_BadTcpEndpointUrlInvalid;
    }
    const OpcUa_UInt32 uLeft = OpcUa_TcpStream_BytesLeft(pIstrm);
    if (iLength > 0 && (OpcUa_UInt32)iLength > uLeft)
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: EndpointUrl of " << iLength << " bytes, the chunk holds "
                                                                    << uLeft);
        return OpcUa_BadDecodingError;
    }
    OpcUa_Stream_SetPosition(pIstrm, uPosition);
    uStatus = OpcUa_String_BinaryDecode(&pConnection->sURL, OPCUA_TCPLISTENER_MAX_URL_LENGTH, pIstrm);
    if (OpcUa_IsBad(uStatus))
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: EndpointUrl does not decode (" << OpcUa_TcpStream_Hex(uStatus)
                                                                                  << ")");
        return OpcUa_BadDecodingError;
    }
    return OpcUa_Good;
}

/* The failure step of the read handler. */
OpcUa_StatusCode ReadFailure(OpcUa_TcpListener* pTcp, OpcUa_TcpListener_Connection* pConnection,
                             OpcUa_Socket hSocket, OpcUa_InputStream** ppStream, OpcUa_StatusCode uStatus)
{
    OpcUa_Socket_Close(hSocket);
    DropStream(ppStream);
    if (pConnection != OpcUa_Null)
    {
        OpcUa_TcpListener_ProcessDisconnect(&pTcp->Base, pConnection);
    }
    return uStatus;
}

} // namespace

/* The connection record. */

OpcUa_StatusCode OpcUa_TcpListener_Connection_Initialize(OpcUa_TcpListener_Connection* pConnection)
{
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    memset(pConnection, 0, sizeof(*pConnection));
    OpcUa_String_Initialize(&pConnection->sURL);
    return OpcUa_Mutex_Create(&pConnection->Mutex);
}

OpcUa_StatusCode OpcUa_TcpListener_Connection_Create(OpcUa_TcpListener_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_TcpListener_Connection* pConnection =
        (OpcUa_TcpListener_Connection*)OpcUa_Memory_Alloc(sizeof(OpcUa_TcpListener_Connection));
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_TcpListener_Connection_Initialize(pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pConnection);
        return uStatus;
    }
    *ppConnection = pConnection;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpListener_Connection_Clear(OpcUa_TcpListener_Connection* pConnection)
{
    if (pConnection == OpcUa_Null)
    {
        return;
    }
    if (pConnection->pbHandlerAlive != OpcUa_Null)
    {
        /* a read handler on this thread still has the chunk it handed to
         * the owner: it keeps nothing in this record now */
        *pConnection->pbHandlerAlive = OpcUa_False;
        pConnection->pbHandlerAlive = OpcUa_Null;
    }
    DropStream(&pConnection->pInputStream);
    OpcUa_TcpStream_FreeSpare(&pConnection->pSpareInput);
    OpcUa_TcpStream_FreeSpare(&pConnection->pSpareOutput);
    OpcUa_TcpStream_FreeQueue(&pConnection->pSendQueue);
    pConnection->bSendPending = OpcUa_False;
    /* a connection closed with bytes still queued: they leave the
     * listener's total with the queue */
    MoveQueuedBytesTotal(pConnection, __atomic_load_n(&pConnection->uQueuedBytes, __ATOMIC_RELAXED), 0);
    pConnection->uQueuedBytes = 0;
    pConnection->puQueuedBytesTotal = OpcUa_Null;
    OpcUa_PeerQueue_Release(&pConnection->pPeerQueue);
    OpcUa_String_Clear(&pConnection->sURL);
    if (pConnection->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Delete(&pConnection->Mutex);
    }
    pConnection->Socket = OpcUa_Null;
    pConnection->bConnected = OpcUa_False;
}

OpcUa_Void OpcUa_TcpListener_Connection_Delete(OpcUa_TcpListener_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null || *ppConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpListener_Connection_Clear(*ppConnection);
    OpcUa_Memory_Free(*ppConnection);
    *ppConnection = OpcUa_Null;
}

/* The connection manager. */

namespace
{

/* The connection manager's index: each listed connection under its socket,
 * with its place in the list (lower is older). Used only under the list
 * mutex. */
struct SocketIndex
{
    struct Entry
    {
        OpcUa_Socket hSocket;
        OpcUa_UInt64 uAdded;
    };
    std::unordered_multimap<OpcUa_Socket, OpcUa_TcpListener_Connection*> bySocket;
    std::unordered_map<OpcUa_TcpListener_Connection*, Entry> entries;
    OpcUa_UInt64 uNextAdded = 0;
};

SocketIndex* IndexOf(OpcUa_TcpListener_ConnectionManager* pManager)
{
    return static_cast<SocketIndex*>(pManager->Index);
}

/* False when memory ran out: then the connection is filed nowhere. */
bool FileConnection(SocketIndex* pIndex, OpcUa_TcpListener_Connection* pConnection)
{
    try
    {
        const auto entry = pIndex->entries.emplace(pConnection, SocketIndex::Entry{pConnection->Socket, pIndex->uNextAdded});
        if (!entry.second)
        {
            return true;
        }
        try
        {
            pIndex->bySocket.emplace(pConnection->Socket, pConnection);
        }
        catch (const std::bad_alloc&)
        {
            pIndex->entries.erase(entry.first);
            throw;
        }
        ++pIndex->uNextAdded;
    }
    catch (const std::bad_alloc&)
    {
        TCPLISTENER_LOG_ERROR("UA TCP connection refused: out of memory filing it by its socket");
        return false;
    }
    return true;
}

void UnfileConnection(SocketIndex* pIndex, OpcUa_TcpListener_Connection* pConnection)
{
    const auto entry = pIndex->entries.find(pConnection);
    if (entry == pIndex->entries.end())
    {
        return;
    }
    auto range = pIndex->bySocket.equal_range(entry->second.hSocket);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second == pConnection)
        {
            pIndex->bySocket.erase(it);
            break;
        }
    }
    pIndex->entries.erase(entry);
}

} /* namespace */

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_Initialize(OpcUa_TcpListener_ConnectionManager* pManager)
{
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    pManager->Listener = OpcUa_Null;
    pManager->Index = new (std::nothrow) SocketIndex();
    if (pManager->Index == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    const OpcUa_StatusCode uStatus = OpcUa_List_Create(&pManager->Connections);
    if (OpcUa_IsBad(uStatus))
    {
        delete IndexOf(pManager);
        pManager->Index = OpcUa_Null;
    }
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_Create(OpcUa_TcpListener_ConnectionManager** ppManager)
{
    if (ppManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppManager = OpcUa_Null;
    OpcUa_TcpListener_ConnectionManager* pManager =
        (OpcUa_TcpListener_ConnectionManager*)OpcUa_Memory_Alloc(sizeof(OpcUa_TcpListener_ConnectionManager));
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_TcpListener_ConnectionManager_Initialize(pManager);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pManager);
        return uStatus;
    }
    *ppManager = pManager;
    return OpcUa_Good;
}

OpcUa_Void OpcUa_TcpListener_ConnectionManager_Clear(OpcUa_TcpListener_ConnectionManager* pManager)
{
    if (pManager == OpcUa_Null || pManager->Connections == OpcUa_Null)
    {
        return;
    }
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_List_ResetCurrent(pManager->Connections);
    OpcUa_TcpListener_Connection* pConnection =
        (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pManager->Connections);
    while (pConnection != OpcUa_Null)
    {
        OpcUa_List_DeleteCurrentElement(pManager->Connections);
        DeleteConnection(pConnection);
        pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pManager->Connections);
    }
    OpcUa_List_Leave(pManager->Connections);
    OpcUa_List_Delete(&pManager->Connections);
    delete IndexOf(pManager);
    pManager->Index = OpcUa_Null;
}

OpcUa_Void OpcUa_TcpListener_ConnectionManager_Delete(OpcUa_TcpListener_ConnectionManager** ppManager)
{
    if (ppManager == OpcUa_Null || *ppManager == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpListener_ConnectionManager_Clear(*ppManager);
    OpcUa_Memory_Free(*ppManager);
    *ppManager = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_AddConnection(OpcUa_TcpListener_ConnectionManager* pManager,
                                                                   OpcUa_TcpListener_Connection* pConnection)
{
    if (pManager == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_StatusCode uStatus = OpcUa_BadOutOfMemory;
    if (FileConnection(IndexOf(pManager), pConnection))
    {
        uStatus = OpcUa_List_AddElementToEnd(pManager->Connections, pConnection);
        if (OpcUa_IsBad(uStatus))
        {
            UnfileConnection(IndexOf(pManager), pConnection);
        }
    }
    OpcUa_List_Leave(pManager->Connections);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_RemoveConnection(OpcUa_TcpListener_ConnectionManager* pManager,
                                                                      OpcUa_TcpListener_Connection* pConnection)
{
    if (pManager == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_StatusCode uStatus = OpcUa_List_DeleteElement(pManager->Connections, pConnection);
    if (OpcUa_IsGood(uStatus))
    {
        UnfileConnection(IndexOf(pManager), pConnection);
    }
    OpcUa_List_Leave(pManager->Connections);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(
    OpcUa_TcpListener_ConnectionManager* pManager, OpcUa_Socket hSocket, OpcUa_TcpListener_Connection** ppConnection)
{
    if (pManager == OpcUa_Null || ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_List_Enter(pManager->Connections);
    /* of the connections filed under the socket that still have it, the
     * oldest, as the first one met walking the list (normally only one) */
    const SocketIndex* pIndex = IndexOf(pManager);
    OpcUa_UInt64 uFoundAdded = 0;
    auto range = pIndex->bySocket.equal_range(hSocket);
    for (auto it = range.first; it != range.second; ++it)
    {
        OpcUa_TcpListener_Connection* pConnection = it->second;
        if (pConnection->Socket != hSocket)
        {
            continue;
        }
        const OpcUa_UInt64 uAdded = pIndex->entries.at(pConnection).uAdded;
        if (*ppConnection == OpcUa_Null || uAdded < uFoundAdded)
        {
            *ppConnection = pConnection;
            uFoundAdded = uAdded;
        }
    }
    OpcUa_List_Leave(pManager->Connections);
    return *ppConnection != OpcUa_Null ? OpcUa_Good : OpcUa_BadNotFound;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_GetConnectionCount(OpcUa_TcpListener_ConnectionManager* pManager,
                                                                        OpcUa_UInt32* pNoOfConnections)
{
    if (pManager == OpcUa_Null || pNoOfConnections == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_StatusCode uStatus = OpcUa_List_GetNumberOfElements(pManager->Connections, pNoOfConnections);
    OpcUa_List_Leave(pManager->Connections);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_ConnectionManager_RemoveConnections(
    OpcUa_TcpListener_ConnectionManager* pManager, OpcUa_TcpListener_ConnectionDeleteCB* pfnCallback)
{
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_List_ResetCurrent(pManager->Connections);
    OpcUa_TcpListener_Connection* pConnection =
        (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pManager->Connections);
    while (pConnection != OpcUa_Null)
    {
        if (pfnCallback != OpcUa_Null)
        {
            pfnCallback(pManager->Listener, pConnection);
        }
        OpcUa_List_DeleteCurrentElement(pManager->Connections);
        UnfileConnection(IndexOf(pManager), pConnection);
        DeleteConnection(pConnection);
        pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pManager->Connections);
    }
    OpcUa_List_Leave(pManager->Connections);
    return OpcUa_Good;
}

/* The listener. */

OpcUa_StatusCode OpcUa_TcpListener_Create(OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppListener = OpcUa_Null;
    OpcUa_TcpListener* pTcp = (OpcUa_TcpListener*)OpcUa_Memory_Alloc(sizeof(OpcUa_TcpListener));
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pTcp, 0, sizeof(*pTcp));
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pTcp->Mutex);
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_List_Create(&pTcp->PendingMessages);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_TcpListener_ConnectionManager_Create(&pTcp->ConnectionManager);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_List_Create(&pTcp->Unestablished);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_TcpListener_ConnectionManager_Delete(&pTcp->ConnectionManager);
        OpcUa_List_Delete(&pTcp->PendingMessages);
        if (pTcp->Mutex != OpcUa_Null)
        {
            OpcUa_Mutex_Delete(&pTcp->Mutex);
        }
        OpcUa_Memory_Free(pTcp);
        return uStatus;
    }
    pTcp->ConnectionManager->Listener = &pTcp->Base;
    pTcp->SanityCheck = OPCUA_TCPLISTENER_SANITY_CHECK;
    pTcp->DefaultChunkSize = configured(OpcUa_ProxyStub_g_Configuration.iTcpListener_DefaultChunkSize, 65536);
    pTcp->MessageTimeout = PositiveOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_MessageTimeout, 60000);
    pTcp->MaxAssemblyBytes = PositiveOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxAssemblyBytes, 67108864);
    OpcUa_Listener* pBase = &pTcp->Base;
    pBase->Handle = pTcp;
    pBase->Open = OpcUa_TcpListener_Open;
    pBase->Close = OpcUa_TcpListener_Close;
    pBase->BeginSendResponse = OpcUa_TcpListener_BeginSendResponse;
    pBase->EndSendResponse = OpcUa_TcpListener_EndSendResponse;
    pBase->AbortSendResponse = OpcUa_TcpListener_AbortSendResponse;
    pBase->GetReceiveBufferSize = OpcUa_TcpListener_GetReceiveBufferSize;
    pBase->CloseConnection = OpcUa_TcpListener_CloseConnection;
    pBase->Delete = OpcUa_TcpListener_Delete;
    pBase->AddToSendQueue = OpcUa_TcpListener_AddToSendQueue;
    pBase->GetPeerInfo = OpcUa_TcpListener_GetPeerInfo;
    pBase->CheckProtocolVersion = OpcUa_TcpListener_CheckProtocolVersion;
    *ppListener = pBase;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_Open(OpcUa_Listener* pListener, OpcUa_String* sUrl,
                                        OpcUa_Boolean bListenOnAllInterfaces, OpcUa_Listener_PfnOnNotify* pfnCallback,
                                        OpcUa_Void* pCallbackData)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pListener->Open != OpcUa_TcpListener_Open || sUrl == OpcUa_Null ||
        OpcUa_String_GetRawString(sUrl) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pTcp->Mutex);
    if (pTcp->Socket != OpcUa_Null || pTcp->SocketManager != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        return OpcUa_BadInvalidState;
    }
    pTcp->Callback = pfnCallback;
    pTcp->CallbackData = pCallbackData;
    __atomic_store_n(&pTcp->bClosing, OpcUa_False, __ATOMIC_RELEASE);
    OpcUa_UInt32 uFlags = 0;
    OpcUa_UInt32 uConnections = 0;
    /* the mode is taken once, here: what serves the connections until Close */
    pTcp->bClientThreads =
        OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled != OpcUa_False ? OpcUa_True : OpcUa_False;
    OpcUa_StatusCode uStatus =
        OpcUa_SocketManager_ListenerFlags("UA TCP", pTcp->bClientThreads, &uFlags, &uConnections);
    if (OpcUa_IsGood(uStatus))
    {
        pTcp->MaxConnections = uConnections;
        /* one loop for all: the connections beside the listening socket;
         * with a thread each the manager holds the listening socket alone */
        const OpcUa_UInt32 uSockets = (uFlags & OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) != 0 ? 2 : uConnections + 1;
        uStatus = OpcUa_SocketManager_Create(&pTcp->SocketManager, uSockets, uFlags);
    }
    pTcp->HelloTimeout =
        PositiveOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_HelloTimeout, OPCUA_TCPLISTENER_DEFAULT_HELLO_TIMEOUT);
    pTcp->MaxUnestablished = PositiveOr(OpcUa_ProxyStub_g_Configuration.iTcpListener_MaxUnestablishedConnections,
                                        OPCUA_TCPLISTENER_DEFAULT_MAX_UNESTABLISHED);
    if (OpcUa_IsGood(uStatus))
    {
        /* a few looks per deadline, at most one a second */
        OpcUa_UInt32 uInterval = pTcp->HelloTimeout / 4;
        uInterval = uInterval < 100 ? 100 : (uInterval > 1000 ? 1000 : uInterval);
        uStatus = OpcUa_Timer_Create(&pTcp->HelloTimer, uInterval, HelloTimerCallback, HelloTimerKill, pListener);
    }
    if (OpcUa_IsGood(uStatus))
    {
        uStatus = OpcUa_SocketManager_CreateServer(pTcp->SocketManager, OpcUa_String_GetRawString(sUrl),
                                                   bListenOnAllInterfaces, OpcUa_TcpListener_EventCallback, pListener,
                                                   &pTcp->Socket);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Mutex_Unlock(pTcp->Mutex);
        TCPLISTENER_LOG_ERROR("UA TCP listener not opened on " << OpcUa_String_GetRawString(sUrl) << " ("
                                                               << OpcUa_TcpStream_Hex(uStatus) << ")");
        OpcUa_TcpListener_Close(pListener);
        return uStatus;
    }
    Notify(pTcp, OpcUa_ListenerEvent_Opened, OpcUa_Null, OpcUa_Null, OpcUa_Good);
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_Close(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pListener->Close != OpcUa_TcpListener_Close)
    {
        return OpcUa_BadInvalidArgument;
    }
    StopHelloTimer(pTcp);
    OpcUa_Mutex_Lock(pTcp->Mutex);
    __atomic_store_n(&pTcp->bClosing, OpcUa_True, __ATOMIC_RELEASE);
    if (pTcp->Socket != OpcUa_Null)
    {
        OpcUa_Socket_Close(pTcp->Socket);
        pTcp->Socket = OpcUa_Null;
    }
    OpcUa_SocketManager hManager = pTcp->SocketManager;
    pTcp->SocketManager = OpcUa_Null;
    OpcUa_Mutex_Unlock(pTcp->Mutex);

    /* ends the loop and the client threads; their sockets' events are
     * ignored meanwhile, the connections go below without events */
    OpcUa_SocketManager_Delete(&hManager);
    ClearUnestablished(pTcp);

    OpcUa_Mutex_Lock(pTcp->Mutex);
    OpcUa_List_Enter(pTcp->ConnectionManager->Connections);
    OpcUa_List_ResetCurrent(pTcp->ConnectionManager->Connections);
    OpcUa_TcpListener_Connection* pConnection =
        (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pTcp->ConnectionManager->Connections);
    while (pConnection != OpcUa_Null)
    {
        /* loaded without a lock by BeginSendResponse */
        __atomic_store_n(&pConnection->Socket, OpcUa_Null, __ATOMIC_RELEASE);
        pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetNextElement(pTcp->ConnectionManager->Connections);
    }
    OpcUa_List_Leave(pTcp->ConnectionManager->Connections);
    OpcUa_TcpListener_ConnectionManager_RemoveConnections(pTcp->ConnectionManager, OpcUa_Null);

    OpcUa_List_Enter(pTcp->PendingMessages);
    OpcUa_InputStream* pStream = (OpcUa_InputStream*)OpcUa_List_RemoveFirstElement(pTcp->PendingMessages);
    while (pStream != OpcUa_Null)
    {
        DropStream(&pStream);
        pStream = (OpcUa_InputStream*)OpcUa_List_RemoveFirstElement(pTcp->PendingMessages);
    }
    OpcUa_List_Leave(pTcp->PendingMessages);
    __atomic_store_n(&pTcp->bClosing, OpcUa_False, __ATOMIC_RELEASE);
    OpcUa_Mutex_Unlock(pTcp->Mutex);

    if (pTcp->Callback != OpcUa_Null)
    {
        Notify(pTcp, OpcUa_ListenerEvent_Closed, OpcUa_Null, OpcUa_Null, OpcUa_Good);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_BeginSendResponse(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                     OpcUa_InputStream** ppIstrm, OpcUa_OutputStream** ppOstrm)
{
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (OwnSlot(pListener, &OpcUa_Listener::BeginSendResponse, OpcUa_TcpListener_BeginSendResponse) == OpcUa_Null || pConnection == OpcUa_Null || ppOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppOstrm = OpcUa_Null;
    if (ppIstrm != OpcUa_Null)
    {
        DropStream(ppIstrm);
    }
    /* Without the connection's mutex: the send size and chunk count are
     * written once, by the HEL's processing, before the owner learns of the
     * connection (ConnectionOpened), and the socket is cleared only by the
     * closes (CloseConnection, the listener's Close), each of which frees
     * the record right after: an owner that may still begin a response
     * could not use the record past either with the mutex either. The
     * socket is loaded atomically, as CloseConnection stores it. */
    OpcUa_Socket hSocket = __atomic_load_n(&pConnection->Socket, __ATOMIC_ACQUIRE);
    /* The record the last response's end kept, if any (an atomic exchange:
     * responses begun and ended at once on other threads each get a record
     * of their own). The connection frees it when it is deleted. */
    OpcUa_StatusCode uStatus = OpcUa_TcpStream_CreateSpareOutput(&pConnection->pSpareOutput, hSocket,
                                                                 pConnection->SendBufferSize,
                                                                 pConnection->MaxChunkCount, ppOstrm);
    if (OpcUa_IsGood(uStatus))
    {
        ((OpcUa_TcpOutputStream*)(*ppOstrm)->Handle)->NotifyFailureData = pConnection;
    }
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_EndSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                   OpcUa_OutputStream** ppOstrm)
{
    if (OwnSlot(pListener, &OpcUa_Listener::EndSendResponse, OpcUa_TcpListener_EndSendResponse) == OpcUa_Null || ppOstrm == OpcUa_Null || *ppOstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uResult = OpcUa_Good;
    if ((uStatus & 0xC0000000U) == 0)
    {
        OpcUa_TcpListener_Connection* pConnection = OpcUa_Null;
        if ((*ppOstrm)->Flush == OpcUa_TcpStream_Flush && (*ppOstrm)->Handle != OpcUa_Null)
        {
            pConnection = (OpcUa_TcpListener_Connection*)((OpcUa_TcpOutputStream*)(*ppOstrm)->Handle)->NotifyFailureData;
        }
        const OpcUa_TcpOutputStream* pOut =
            pConnection != OpcUa_Null ? (const OpcUa_TcpOutputStream*)(*ppOstrm)->Handle : OpcUa_Null;
        /* The connection's mutex guards its send queue, and only a last chunk
         * still in the stream goes to it. A stream that holds none (the secure
         * layer hands each chunk on itself and takes its buffer back, so its
         * responses end here empty) or is closed touches no queue, and its
         * record is the caller's alone (no other thread reaches a response's
         * stream): decided without the mutex, with the results the flush
         * below gives for such a stream. */
        if (pOut != OpcUa_Null && pOut->Closed)
        {
            uResult = OpcUa_BadInvalidState;
        }
        else if (pOut != OpcUa_Null && pOut->Buffer.EndOfData != 0 && pOut->Buffer.Data != OpcUa_Null)
        {
            /* the last chunk goes behind what is queued; its rest is queued */
            OpcUa_Boolean bQueued = OpcUa_False;
            OpcUa_Mutex_Lock(pConnection->Mutex);
            uResult = FlushBehindSendQueue(pConnection, *ppOstrm, &bQueued);
            OpcUa_Mutex_Unlock(pConnection->Mutex);
        }
        OpcUa_StatusCode uClose = OpcUa_Stream_Close(*ppOstrm);
        if (OpcUa_IsGood(uResult))
        {
            uResult = uClose;
        }
        if (pConnection != OpcUa_Null)
        {
            /* The record serves the connection's next response. The
             * connection lives here, as a flush into its queue above needs
             * too: the secure listener ends a response only under the channel's
             * write mutex with the connection still attached, and detaches
             * it under that mutex before the transport may free it. A slot
             * already full (several responses ended at once) frees it. */
            OpcUa_TcpStream_KeepOutput(ppOstrm, KeepsRecords(pConnection) ? &pConnection->pSpareOutput : OpcUa_Null);
        }
    }
    OpcUa_Stream_Delete(ppOstrm);
    return uResult;
}

OpcUa_StatusCode OpcUa_TcpListener_AbortSendResponse(OpcUa_Listener* pListener, OpcUa_StatusCode uStatus,
                                                     OpcUa_String* sReason, OpcUa_OutputStream** ppOstrm)
{
    (void)uStatus;
    (void)sReason;
    if (OwnSlot(pListener, &OpcUa_Listener::AbortSendResponse, OpcUa_TcpListener_AbortSendResponse) == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (ppOstrm != OpcUa_Null && *ppOstrm != OpcUa_Null)
    {
        OpcUa_Stream_Delete(ppOstrm);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_GetReceiveBufferSize(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                        OpcUa_UInt32* pBufferSize)
{
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (OwnSlot(pListener, &OpcUa_Listener::GetReceiveBufferSize, OpcUa_TcpListener_GetReceiveBufferSize) == OpcUa_Null || pConnection == OpcUa_Null || pBufferSize == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pBufferSize = pConnection->ReceiveBufferSize;
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_CloseConnection(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                   OpcUa_StatusCode uStatus)
{
    OpcUa_TcpListener* pTcp = OwnSlot(pListener, &OpcUa_Listener::CloseConnection, OpcUa_TcpListener_CloseConnection);
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (pTcp == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uResult = OpcUa_Good;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (OpcUa_IsBad(uStatus) && uStatus != OpcUa_BadDisconnect && pConnection->bConnected)
    {
        uResult = SendError(pConnection, uStatus);
    }
    if (pConnection->pSendQueue != OpcUa_Null)
    {
        /* the write handler closes it once everything is out */
        pConnection->bCloseWhenDone = OpcUa_True;
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return uResult;
    }
    pConnection->bConnected = OpcUa_False;
    OpcUa_StatusCode uRemove = Unlist(pTcp, pConnection);
    OpcUa_Socket hSocket = pConnection->Socket;
    /* read by other connections' sweeps under the list lock */
    __atomic_store_n(&pConnection->Socket, OpcUa_Null, __ATOMIC_RELEASE);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (OpcUa_IsBad(uRemove))
    {
        /* not ours (any more): leave it to whoever holds it */
        return OpcUa_IsBad(uResult) ? uResult : uRemove;
    }
    OpcUa_StatusCode uClose = hSocket != OpcUa_Null ? OpcUa_Socket_Close(hSocket) : OpcUa_Good;
    DeleteConnection(pConnection);
    return OpcUa_IsBad(uResult) ? uResult : uClose;
}

OpcUa_UInt32 OpcUa_TcpListener_MaxConnections(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    return pTcp != OpcUa_Null ? pTcp->MaxConnections : 0;
}

OpcUa_Boolean OpcUa_TcpListener_ClientThreads(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    return pTcp != OpcUa_Null ? pTcp->bClientThreads : OpcUa_False;
}

OpcUa_StatusCode OpcUa_TcpListener_ShutdownConnection(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                      OpcUa_StatusCode uStatus)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (pTcp == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uResult = OpcUa_Good;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (!pConnection->bConnected || pConnection->Socket == OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_Good;
    }
    if (OpcUa_IsBad(uStatus) && uStatus != OpcUa_BadDisconnect)
    {
        uResult = SendError(pConnection, uStatus);
    }
    if (pConnection->pSendQueue != OpcUa_Null)
    {
        pConnection->bCloseWhenDone = OpcUa_True;
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return uResult;
    }
    OpcUa_Socket hSocket = pConnection->Socket;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    /* the socket's thread sees it close and frees the connection */
    const OpcUa_StatusCode uClose = OpcUa_Socket_Close(hSocket);
    return OpcUa_IsBad(uResult) ? uResult : uClose;
}

OpcUa_StatusCode OpcUa_TcpListener_AddToSendQueue(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                  OpcUa_BufferList* pBufferList, OpcUa_UInt32 uFlags)
{
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (OwnSlot(pListener, &OpcUa_Listener::AddToSendQueue, OpcUa_TcpListener_AddToSendQueue) == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (pBufferList != OpcUa_Null)
    {
        OpcUa_TcpStream_AppendToQueue(&pConnection->pSendQueue, pBufferList);
        CountQueuedBytes(pConnection, OpcUa_BufferList_UnsentBytes(pBufferList), 0);
        NoteSendQueue(pConnection);
    }
    if ((uFlags & OPCUA_LISTENER_CLOSE_WHEN_DONE) != 0)
    {
        pConnection->bCloseWhenDone = OpcUa_True;
    }
    if ((uFlags & OPCUA_LISTENER_NO_RCV_UNTIL_DONE) != 0)
    {
        /* read by the socket's thread without the mutex */
        __atomic_store_n(&pConnection->bNoRcvUntilDone, OpcUa_True, __ATOMIC_RELEASE);
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return OpcUa_Good;
}

/* Read without the connection's mutex (the secure listener asks before each
 * response chunk, under its channel's write mutex). Why a snapshot is all the
 * mutex gave, and enough:
 * - the flag is stored under the mutex with every change of the queue's head
 *   (NoteSendQueue), so it is what the queue was at some release of it;
 * - entries are queued by the connection's owner (responses, the queued
 *   output handed on, an ERR on a close: each under the channel's write
 *   mutex, as this test is) and by the ACK before the owner learns of the
 *   connection: each happens before the test or after it, as with the mutex;
 * - only the socket's thread empties the queue (the write handler), and it
 *   tells the owner (SendQueueEmpty, which takes the write mutex) after it
 *   stored the flag. A test that still reads "pending" after the queue went
 *   empty runs before that event takes the write mutex (had the event held
 *   it first, the release chain would show the cleared flag), so the event
 *   hands on what this test made the channel keep back, as when the queue
 *   went empty just after a test under the mutex.
 * The caller keeps the connection alive (see the declaration). */
OpcUa_Boolean OpcUa_TcpListener_SendPending(OpcUa_Handle hConnection)
{
    const auto* pConnection = (const OpcUa_TcpListener_Connection*)hConnection;
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_False;
    }
    return __atomic_load_n(&pConnection->bSendPending, __ATOMIC_ACQUIRE);
}

/* Read without the connection's mutex, as SendPending (see there): the
 * count is stored under the mutex with every change of the queue. */
OpcUa_UInt32 OpcUa_TcpListener_QueuedBytes(OpcUa_Handle hConnection)
{
    const auto* pConnection = (const OpcUa_TcpListener_Connection*)hConnection;
    if (pConnection == OpcUa_Null)
    {
        return 0;
    }
    return __atomic_load_n(&pConnection->uQueuedBytes, __ATOMIC_RELAXED);
}

OpcUa_UInt64 OpcUa_TcpListener_QueuedBytesTotal(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp =
        OwnSlot(pListener, &OpcUa_Listener::AddToSendQueue, OpcUa_TcpListener_AddToSendQueue);
    return pTcp != OpcUa_Null ? __atomic_load_n(&pTcp->uQueuedBytesTotal, __ATOMIC_RELAXED) : 0;
}

OpcUa_StatusCode OpcUa_TcpListener_GetPeerInfo(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                               OpcUa_String* pPeerInfo)
{
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (OwnSlot(pListener, &OpcUa_Listener::GetPeerInfo, OpcUa_TcpListener_GetPeerInfo) == OpcUa_Null || pConnection == OpcUa_Null || pPeerInfo == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    char text[OPCUA_TCPLISTENER_PEERINFO_LENGTH + 16];
    snprintf(text, sizeof(text), "opc.tcp://%.*s", (int)OPCUA_TCPLISTENER_PEERINFO_LENGTH, pConnection->achPeerInfo);
    return OpcUa_String_AttachCopy(pPeerInfo, text);
}

OpcUa_StatusCode OpcUa_TcpListener_CheckProtocolVersion(OpcUa_Listener* pListener, OpcUa_Handle hConnection,
                                                        OpcUa_UInt32 uProtocolVersion)
{
    OpcUa_TcpListener_Connection* pConnection = (OpcUa_TcpListener_Connection*)hConnection;
    if (OwnSlot(pListener, &OpcUa_Listener::CheckProtocolVersion, OpcUa_TcpListener_CheckProtocolVersion) == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    return uProtocolVersion == pConnection->uProtocolVersion ? OpcUa_Good : OpcUa_BadProtocolVersionUnsupported;
}

OpcUa_Void OpcUa_TcpListener_Delete(OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null)
    {
        return;
    }
    OpcUa_TcpListener* pTcp = TcpOf(*ppListener);
    if (pTcp == OpcUa_Null)
    {
        return;
    }
    StopHelloTimer(pTcp);
    ClearUnestablished(pTcp);
    OpcUa_List_Delete(&pTcp->Unestablished);
    OpcUa_Mutex_Lock(pTcp->Mutex);
    pTcp->SanityCheck = 0;
    OpcUa_List_Enter(pTcp->PendingMessages);
    OpcUa_InputStream* pStream = (OpcUa_InputStream*)OpcUa_List_RemoveFirstElement(pTcp->PendingMessages);
    while (pStream != OpcUa_Null)
    {
        DropStream(&pStream);
        pStream = (OpcUa_InputStream*)OpcUa_List_RemoveFirstElement(pTcp->PendingMessages);
    }
    OpcUa_List_Leave(pTcp->PendingMessages);
    OpcUa_List_Delete(&pTcp->PendingMessages);
    OpcUa_TcpListener_ConnectionManager_Delete(&pTcp->ConnectionManager);
    OpcUa_Mutex_Unlock(pTcp->Mutex);
    OpcUa_Mutex_Delete(&pTcp->Mutex);
    OpcUa_Memory_Free(pTcp);
    *ppListener = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_TcpListener_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                 OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                 OpcUa_Boolean bIsSSL)
{
    (void)usPortNumber;
    (void)bIsSSL;
    OpcUa_Listener* pListener = (OpcUa_Listener*)pUserData;
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* read on the socket thread while Close sets it under the listener's mutex */
    if (__atomic_load_n(&pTcp->bClosing, __ATOMIC_ACQUIRE))
    {
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uSocketEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
        uStatus = OpcUa_TcpListener_ReadEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_WRITE_EVENT:
        uStatus = OpcUa_TcpListener_WriteEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_CLOSE_EVENT:
    case OPCUA_SOCKET_EXCEPT_EVENT:
    case OPCUA_SOCKET_TIMEOUT_EVENT:
        uStatus = OpcUa_TcpListener_TimeoutEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_ACCEPT_EVENT:
        NoteAccepted(pTcp, hSocket);
        break;
    case OPCUA_SOCKET_NO_EVENT:
    case OPCUA_SOCKET_SHUTDOWN_EVENT:
    case OPCUA_SOCKET_RENEWLOOP_EVENT:
    case 0x200:
        break;
    default:
        Notify(pTcp, OpcUa_ListenerEvent_UnexpectedEvent, OpcUa_Null, OpcUa_Null, OpcUa_Good);
        break;
    }
    return OpcUa_MaskedStatus(uStatus);
}

OpcUa_StatusCode OpcUa_TcpListener_LookForPendingMessage(OpcUa_TcpListener* pTcpListener, OpcUa_Socket hSocket,
                                                        OpcUa_InputStream** ppIstrm)
{
    if (pTcpListener == OpcUa_Null || ppIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppIstrm = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_BadNotFound;
    OpcUa_List_Enter(pTcpListener->PendingMessages);
    OpcUa_List_ResetCurrent(pTcpListener->PendingMessages);
    OpcUa_InputStream* pStream = (OpcUa_InputStream*)OpcUa_List_GetCurrentElement(pTcpListener->PendingMessages);
    while (pStream != OpcUa_Null)
    {
        if (SocketOfStream(pStream) == hSocket)
        {
            OpcUa_List_DeleteCurrentElement(pTcpListener->PendingMessages);
            *ppIstrm = pStream;
            uStatus = OpcUa_Good;
            break;
        }
        pStream = (OpcUa_InputStream*)OpcUa_List_GetNextElement(pTcpListener->PendingMessages);
    }
    OpcUa_List_Leave(pTcpListener->PendingMessages);
    return uStatus;
}

namespace {

/* The connection of a socket, for the socket's own event handlers (on the
 * socket's thread). The record kept in the socket is read without the
 * connection list's lock: it is set when the connection is filed (the HEL's
 * processing, on this thread) and cleared when it is taken out of the list
 * (Unlist: CloseConnection and the disconnect, both on this thread,
 * before they free the record) or when the slot is released (on this thread
 * too). Other threads never free a connection while its socket's thread runs:
 * they shut it down (ShutdownConnection), and the socket's thread frees it
 * once it reports the close; the listener's Close frees the connections only
 * after the socket manager and its threads have ended. So a record read here
 * lives at least until this thread lets it go, as one found under the lock
 * did once the lock was released. A socket without a record (not one of a
 * socket manager's, or not yet past its HEL) is looked up in the index. */
OpcUa_StatusCode ConnectionOfSocket(OpcUa_TcpListener* pTcp, OpcUa_Socket hSocket,
                                    OpcUa_TcpListener_Connection** ppConnection)
{
    auto* pConnection = static_cast<OpcUa_TcpListener_Connection*>(OpcUa_P_Socket_OwnerRecord(hSocket));
    if (pConnection != OpcUa_Null && __atomic_load_n(&pConnection->Socket, __ATOMIC_ACQUIRE) == hSocket)
    {
        *ppConnection = pConnection;
        return OpcUa_Good;
    }
    return OpcUa_TcpListener_ConnectionManager_GetConnectionBySocket(pTcp->ConnectionManager, hSocket, ppConnection);
}

} /* namespace */

OpcUa_StatusCode OpcUa_TcpListener_ReadEventHandler(OpcUa_Listener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_TcpListener_Connection* pConnection = OpcUa_Null;
    OpcUa_InputStream* pStream = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        ConnectionOfSocket(pTcp, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus) && uStatus != OpcUa_BadNotFound)
    {
        return ReadFailure(pTcp, OpcUa_Null, hSocket, &pStream, uStatus);
    }
    if (pConnection != OpcUa_Null)
    {
        /* Without the connection's mutex: of what is read here only the
         * hold (bNoRcvUntilDone) is written by other threads (AddToSendQueue,
         * setting it under the mutex with an atomic store); the socket's
         * thread alone clears it (the write handler), and alone touches the
         * chunk now arriving (pInputStream), the note that reads were held
         * (bRcvDataPending; the write handler that reads it runs on this
         * thread too) and, once the HEL is processed, the fixed receive size.
         * A hold set just after the load lets this one chunk through, as one
         * set just after the mutex's release did. */
        if (__atomic_load_n(&pConnection->bNoRcvUntilDone, __ATOMIC_ACQUIRE))
        {
            pConnection->bRcvDataPending = OpcUa_True;
            return OpcUa_Good;
        }
        pStream = pConnection->pInputStream;
        pConnection->pInputStream = OpcUa_Null;
        const OpcUa_UInt32 uSize = pConnection->ReceiveBufferSize;
        if (pStream == OpcUa_Null)
        {
            /* on the record the last chunk left, if any (the socket's
             * thread's, see below) */
            uStatus = OpcUa_TcpStream_CreateSpareInput(&pConnection->pSpareInput, hSocket, uSize, &pStream);
        }
    }
    else
    {
        uStatus = OpcUa_TcpListener_LookForPendingMessage(pTcp, hSocket, &pStream);
        if (OpcUa_IsBad(uStatus) && uStatus != OpcUa_BadNotFound)
        {
            return ReadFailure(pTcp, OpcUa_Null, hSocket, &pStream, uStatus);
        }
        uStatus = pStream != OpcUa_Null ? OpcUa_Good
                                        : OpcUa_TcpStream_CreateInput(hSocket, pTcp->DefaultChunkSize, &pStream);
    }
    if (OpcUa_IsBad(uStatus))
    {
        return ReadFailure(pTcp, pConnection, hSocket, &pStream, uStatus);
    }

    uStatus = OpcUa_TcpStream_DataReady(pStream);
    if (uStatus == OpcUa_GoodCallAgain)
    {
        if (pConnection != OpcUa_Null)
        {
            /* the socket's thread's own (see above) */
            pConnection->pInputStream = pStream;
            return OpcUa_GoodCallAgain;
        }
        OpcUa_List_Enter(pTcp->PendingMessages);
        uStatus = OpcUa_List_AddElementToEnd(pTcp->PendingMessages, pStream);
        OpcUa_List_Leave(pTcp->PendingMessages);
        if (OpcUa_IsBad(uStatus))
        {
            return ReadFailure(pTcp, OpcUa_Null, hSocket, &pStream, uStatus);
        }
        return OpcUa_Good;
    }
    if (uStatus == OpcUa_BadTcpMessageTooLarge && pConnection != OpcUa_Null && pTcp->Callback != OpcUa_Null)
    {
        /* a chunk beyond the buffer size agreed in the ACK: the owner sends
         * the ERR and closes, dropping any request in progress */
        DropStream(&pStream);
        pConnection->uCurrentChunk = 0;
        ReleaseAssembly(pTcp, pConnection, true);
        Notify(pTcp, OpcUa_ListenerEvent_Request, pConnection, OpcUa_Null, uStatus);
        return OpcUa_Good;
    }
    if (OpcUa_IsBad(uStatus))
    {
        return ReadFailure(pTcp, pConnection, hSocket, &pStream, uStatus);
    }

    const OpcUa_UInt32 eType = ((OpcUa_TcpInputStream*)pStream->Handle)->MessageType;
    if (eType == OpcUa_TcpStream_MessageType_Hello)
    {
        if (pConnection != OpcUa_Null)
        {
            TCPLISTENER_LOG_ERROR("UA TCP connection closed: a second HEL");
            return ReadFailure(pTcp, pConnection, hSocket, &pStream, OpcUa_BadInvalidArgument);
        }
        uStatus = OpcUa_TcpListener_ProcessHelloMessage(pListener, pStream);
        DropStream(&pStream);
        return uStatus;
    }
    if (eType == OpcUa_TcpStream_MessageType_SecureChannel)
    {
        if (pConnection == OpcUa_Null)
        {
            TCPLISTENER_LOG_ERROR("UA TCP socket closed: a secure conversation chunk before any HEL");
            OpcUa_Socket_Close(hSocket);
            DropStream(&pStream);
            return OpcUa_Good;
        }
        /* The connection may be gone once the owner has seen the chunk: it
         * may close it from its callback, on this thread (CloseConnection,
         * the disconnect), and no other thread frees it while this handler
         * runs (see ConnectionOfSocket). Its Clear clears the note, so the
         * record goes back to the connection only while the note says it
         * lives. A handler entered again from the callback passes a
         * deletion on to this one. */
        OpcUa_Boolean bAlive = OpcUa_True;
        OpcUa_Boolean* pbOuter = pConnection->pbHandlerAlive;
        pConnection->pbHandlerAlive = &bAlive;
        uStatus = OpcUa_TcpListener_ProcessRequest(pListener, pConnection, &pStream);
        if (bAlive)
        {
            pConnection->pbHandlerAlive = pbOuter;
            OpcUa_TcpStream_KeepInput(&pStream, KeepsRecords(pConnection) ? &pConnection->pSpareInput : OpcUa_Null);
        }
        else if (pbOuter != OpcUa_Null)
        {
            *pbOuter = OpcUa_False;
        }
        DropStream(&pStream);
        return uStatus;
    }
    TCPLISTENER_LOG_ERROR("UA TCP connection closed: a client sent message type " << eType << " (ACK or ERR)");
    return ReadFailure(pTcp, pConnection, hSocket, &pStream, OpcUa_BadInvalidArgument);
}

/* The record of a connection closed at its HEL for want of a resource;
 * passes the gate of the peer's address. */
static void RefusedForResources(OpcUa_Socket hSocket, const char* sWhat, OpcUa_StatusCode uStatus)
{
    OpcUa_CharA achPeer[OPCUA_TCPLISTENER_PEERINFO_LENGTH];
    if (OpcUa_IsBad(OpcUa_Socket_GetPeerInfo(hSocket, achPeer, sizeof(achPeer))))
    {
        achPeer[0] = '\0';
    }
    achPeer[sizeof(achPeer) - 1] = '\0';
    const std::string peer = achPeer;
    NALTO_PEER_ADDRESS_LOG(NaltoUtil::PeerRecordGates::addressOf(peer), PeerRecordGate::ConnectionRefused,
                           NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
                           "UA TCP connection from " << (peer.empty() ? "an unknown peer" : peer.c_str())
                                                     << " closed at its HEL: " << sWhat << " ("
                                                     << OpcUa_TcpStream_Hex(uStatus) << ")");
}

OpcUa_StatusCode OpcUa_TcpListener_ProcessHelloMessage(OpcUa_Listener* pListener, OpcUa_InputStream* pIstrm)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Socket hSocket = SocketOfStream(pIstrm);
    ForgetUnestablished(pTcp, hSocket);
    OpcUa_TcpListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_TcpListener_Connection_Create(&pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        RefusedForResources(hSocket, "no memory for its connection record", uStatus);
        OpcUa_Socket_Close(hSocket);
        return uStatus;
    }
    pConnection->Socket = hSocket;
    pConnection->pListenerHandle = pListener;
    pConnection->puQueuedBytesTotal = &pTcp->uQueuedBytesTotal;
    OpcUa_Socket_GetPeerInfo(hSocket, pConnection->achPeerInfo, sizeof(pConnection->achPeerInfo));
    pConnection->achPeerInfo[sizeof(pConnection->achPeerInfo) - 1] = '\0';
    pConnection->pPeerQueue = OpcUa_PeerQueue_Acquire(pConnection->achPeerInfo);
    uStatus = OpcUa_TcpListener_ConnectionManager_AddConnection(pTcp->ConnectionManager, pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        RefusedForResources(hSocket, "it could not be listed", uStatus);
        DeleteConnection(pConnection);
        OpcUa_Socket_Close(hSocket);
        return uStatus;
    }
    /* for the socket's own handlers (ConnectionOfSocket); a socket other
     * than a socket manager's keeps none and is found by the index */
    OpcUa_P_Socket_SetOwnerRecord(hSocket, pConnection);

    OpcUa_UInt32 values[5] = {0, 0, 0, 0, 0};
    uStatus = DecodeHello(pConnection, pIstrm, values);
    if (uStatus == OpcUa_BadTcpEndpointUrlInvalid)
    {
        /* OPC UA asks for an ERR here; the peer learns why */
        pConnection->bConnected = OpcUa_True;
        return OpcUa_TcpListener_CloseConnection(pListener, pConnection, uStatus);
    }
    if (OpcUa_IsBad(uStatus))
    {
        Unlist(pTcp, pConnection);
        DeleteConnection(pConnection);
        OpcUa_Socket_Close(hSocket);
        return uStatus;
    }

    const OpcUa_UInt32 uChunk = pTcp->DefaultChunkSize;
    const OpcUa_UInt32 uMaxMessage = configured(OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxMessageLength, 16777216);
    const OpcUa_UInt32 uMaxChunks = configured(OpcUa_ProxyStub_g_Configuration.iTcpTransport_MaxChunkCount, 0);
    OpcUa_Mutex_Lock(pConnection->Mutex);
    pConnection->uProtocolVersion = values[0];
    /* Each side must send chunks no larger than the other receives. OPC UA
     * bounds our receive size by the client's send size and our send size
     * by its receive size; some clients (node-opcua among them) read the
     * ACK by name instead, taking our receive size as theirs. One size for
     * both directions, within both of the client's and our own chunk size,
     * is right under either reading. */
    OpcUa_UInt32 uSize = values[1] < values[2] ? values[1] : values[2];
    uSize = uSize < uChunk ? uSize : uChunk;
    pConnection->ReceiveBufferSize = uSize;
    pConnection->SendBufferSize = uSize;
    /* The HEL's limits are the client's, for what we send it; ours, for
     * what we receive, go back in the ACK. Without a configured chunk count
     * the message size bounds it: no more chunks than full ones that fit. */
    pConnection->MaxMessageSize = values[3];
    pConnection->MaxChunkCount = values[4];
    pConnection->OwnMaxMessageSize = uMaxMessage;
    pConnection->OwnMaxChunkCount = uMaxChunks;
    if (uMaxChunks == 0 && uMaxMessage != 0 && uSize != 0)
    {
        pConnection->OwnMaxChunkCount = uMaxMessage / uSize + 1;
    }
    pConnection->bConnected = OpcUa_True;
    const bool bTooSmall = pConnection->ReceiveBufferSize < OPCUA_TCPSTREAM_MIN_BUFFER_SIZE ||
                           pConnection->SendBufferSize < OPCUA_TCPSTREAM_MIN_BUFFER_SIZE;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (bTooSmall)
    {
        TCPLISTENER_LOG_ERROR("UA TCP HEL refused: buffer sizes " << values[1] << " / " << values[2]
                                                                  << " below 8192");
        return OpcUa_TcpListener_CloseConnection(pListener, pConnection, OpcUa_BadConnectionRejected);
    }
    OpcUa_TcpListener_SendAcknowledgeMessage(pListener, pConnection);
    Notify(pTcp, OpcUa_ListenerEvent_ConnectionOpened, pConnection, OpcUa_Null, OpcUa_Good);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_SendAcknowledgeMessage(OpcUa_Listener* pListener,
                                                         OpcUa_TcpListener_Connection* pConnection)
{
    if (TcpOf(pListener) == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    /* A stream of the ACK's own size, not of the send buffer: what a
     * connection thread once allocates stays in its memory while it lives. */
    OpcUa_OutputStream* pOstrm = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        OpcUa_TcpStream_CreateOutput(pConnection->Socket, OpcUa_TcpStream_MessageType_Acknowledge, OpcUa_Null,
                                     OPCUA_TCPSTREAM_ACK_SIZE, OpcUa_Null, pConnection->MaxChunkCount, &pOstrm);
    if (OpcUa_IsGood(uStatus))
    {
        const OpcUa_UInt32 values[5] = {0, pConnection->ReceiveBufferSize, pConnection->SendBufferSize,
                                        pConnection->OwnMaxMessageSize, pConnection->OwnMaxChunkCount};
        for (OpcUa_UInt32 i = 0; i < 5 && OpcUa_IsGood(uStatus); ++i)
        {
            uStatus = OpcUa_UInt32_BinaryEncode(values[i], pOstrm);
        }
    }
    if (OpcUa_IsGood(uStatus))
    {
        OpcUa_Boolean bQueued = OpcUa_False;
        uStatus = FlushBehindSendQueue(pConnection, pOstrm, &bQueued);
        if (bQueued)
        {
            /* no request is read before the client has the whole ACK */
            __atomic_store_n(&pConnection->bNoRcvUntilDone, OpcUa_True, __ATOMIC_RELEASE);
        }
    }
    if (pOstrm != OpcUa_Null)
    {
        OpcUa_Stream_Close(pOstrm);
        OpcUa_Stream_Delete(&pOstrm);
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return uStatus;
}

OpcUa_StatusCode OpcUa_TcpListener_ProcessRequest(OpcUa_Listener* pListener, OpcUa_TcpListener_Connection* pConnection,
                                                  OpcUa_InputStream** ppIstrm)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pConnection == OpcUa_Null || ppIstrm == OpcUa_Null || *ppIstrm == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_TcpInputStream* pStream = (OpcUa_TcpInputStream*)(*ppIstrm)->Handle;
    OpcUa_ListenerEvent eEvent = OpcUa_ListenerEvent_Request;
    const bool bFirst = pConnection->uCurrentChunk == 0;
    const bool bLast = pStream->IsAbort || pStream->IsFinal;
    if (pStream->IsAbort)
    {
        eEvent = OpcUa_ListenerEvent_RequestAbort;
    }
    else if (!pStream->IsFinal)
    {
        eEvent = OpcUa_ListenerEvent_RequestPartial;
    }
    OpcUa_StatusCode uRefusal = OpcUa_Good;
    if (!bFirst || !bLast)
    {
        /* a request of several chunks: counted against our limits, the
         * deadline and the listener's budget from its first chunk on */
        if (bFirst)
        {
            __atomic_store_n(&pConnection->uAssemblyStart, Now(pTcp), __ATOMIC_RELEASE);
            __atomic_store_n(&pConnection->bAssemblyRefused, OpcUa_False, __ATOMIC_RELEASE);
        }
        const OpcUa_UInt32 uChunkBytes = pStream->MessageLength;
        const OpcUa_UInt64 uMessageBytes =
            (OpcUa_UInt64)__atomic_load_n(&pConnection->uAssemblyBytes, __ATOMIC_ACQUIRE) + uChunkBytes;
        const OpcUa_UInt32 uAge = Now(pTcp) - __atomic_load_n(&pConnection->uAssemblyStart, __ATOMIC_ACQUIRE);
        if (!pStream->IsAbort && pConnection->OwnMaxMessageSize != 0 && uMessageBytes > pConnection->OwnMaxMessageSize)
        {
            TCPLISTENER_LOG_ERROR("UA TCP request refused: " << uMessageBytes << " bytes exceed the message size limit of "
                                                             << pConnection->OwnMaxMessageSize);
            uRefusal = OpcUa_BadTcpMessageTooLarge;
        }
        else if (!bLast && pConnection->OwnMaxChunkCount != 0 &&
                 pConnection->uCurrentChunk + 1 >= pConnection->OwnMaxChunkCount)
        {
            TCPLISTENER_LOG_ERROR("UA TCP request refused: " << pConnection->uCurrentChunk + 1
                                                             << " intermediate chunks reach the chunk count limit of "
                                                             << pConnection->OwnMaxChunkCount);
            uRefusal = OpcUa_BadTcpMessageTooLarge;
        }
        else if (uAge > pTcp->MessageTimeout)
        {
            TCPLISTENER_LOG_ERROR("UA TCP request refused: unfinished for " << uAge << " ms, the message timeout is "
                                                                            << pTcp->MessageTimeout << " ms");
            uRefusal = OpcUa_BadTimeout;
        }
        else if (!bLast)
        {
            __atomic_add_fetch(&pConnection->uAssemblyBytes, uChunkBytes, __ATOMIC_ACQ_REL);
            __atomic_add_fetch(&pTcp->uAssemblyBytes, uChunkBytes, __ATOMIC_ACQ_REL);
            ++pConnection->uCurrentChunk;
        }
    }
    if (bLast || OpcUa_IsBad(uRefusal))
    {
        pConnection->uCurrentChunk = 0;
        ReleaseAssembly(pTcp, pConnection, pStream->IsAbort || OpcUa_IsBad(uRefusal));
    }
    if (OpcUa_IsGood(uRefusal))
    {
        /* other connections' requests past the deadline or beyond the
         * budget; this one too when it is the oldest */
        uRefusal = SweepAssemblies(pTcp, pConnection);
        if (OpcUa_IsBad(uRefusal))
        {
            pConnection->uCurrentChunk = 0;
            ReleaseAssembly(pTcp, pConnection, true);
        }
    }
    if (OpcUa_IsBad(uRefusal))
    {
        DropStream(ppIstrm);
        if (pTcp->Callback == OpcUa_Null)
        {
            return uRefusal;
        }
        Notify(pTcp, OpcUa_ListenerEvent_Request, pConnection, OpcUa_Null, uRefusal);
        return OpcUa_Good;
    }
    if (pTcp->Callback == OpcUa_Null)
    {
        DropStream(ppIstrm);
        return OpcUa_Good;
    }
    OpcUa_Stream_SetPosition(*ppIstrm, 0);
    Notify(pTcp, eEvent, pConnection, ppIstrm, OpcUa_Good);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_TcpListener_ProcessDisconnect(OpcUa_Listener* pListener,
                                                    OpcUa_TcpListener_Connection* pConnection)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (!pConnection->bConnected)
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus =
        Unlist(pTcp, pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return uStatus;
    }
    pConnection->bConnected = OpcUa_False;
    const bool bNotify = !pConnection->bCloseWhenDone;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    /* Out of the manager and disconnected, the connection is reached only
     * through the owner's own references now. The owner is told outside the
     * connection's mutex: it may hold its own locks while it calls into this
     * connection from other threads, and waits for those here. */
    if (bNotify)
    {
        Notify(pTcp, OpcUa_ListenerEvent_ConnectionClosed, pConnection, OpcUa_Null, OpcUa_Good);
    }
    DeleteConnection(pConnection);
    return OpcUa_Good;
}

namespace
{
OpcUa_StatusCode WriteQueued(OpcUa_Listener* pListener, OpcUa_Socket hSocket, OpcUa_UInt64* puGone);
}

/* Writes what the connection's queue holds; a queue of a large answer that
 * empties is told as gone once no mutex is held (the hook may trim the heap). */
OpcUa_StatusCode OpcUa_TcpListener_WriteEventHandler(OpcUa_Listener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_UInt64 uGone = 0;
    const OpcUa_StatusCode uStatus = WriteQueued(pListener, hSocket, &uGone);
    if (uGone != 0)
    {
        OpcUa_Memory_HeldBytesGone(uGone);
    }
    return uStatus;
}

namespace
{
OpcUa_StatusCode WriteQueued(OpcUa_Listener* pListener, OpcUa_Socket hSocket, OpcUa_UInt64* puGone)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_TcpListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        ConnectionOfSocket(pTcp, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    for (;;)
    {
        OpcUa_Mutex_Lock(pConnection->Mutex);
        OpcUa_UInt32 uWritten = 0;
        const OpcUa_TcpStream_QueueWrite eWrite =
            OpcUa_TcpStream_WriteQueue(&pConnection->pSendQueue, hSocket, &uWritten);
        const bool bFailed = eWrite == OpcUa_TcpStream_QueueFailed;
        const bool bBlocked = eWrite == OpcUa_TcpStream_QueueWaiting;
        *puGone += CountQueuedBytes(pConnection, 0, uWritten);
        NoteSendQueue(pConnection);
        if (bFailed)
        {
            OpcUa_Mutex_Unlock(pConnection->Mutex);
            TCPLISTENER_LOG_ERROR("UA TCP send queue: socket write failed, closing the connection");
            /* the connection is gone after this: nothing more to do */
            return OpcUa_TcpListener_TimeoutEventHandler(pListener, hSocket);
        }
        if (bBlocked)
        {
            const bool bRead = !pConnection->bNoRcvUntilDone && pConnection->bRcvDataPending;
            if (bRead)
            {
                pConnection->bRcvDataPending = OpcUa_False;
            }
            OpcUa_Mutex_Unlock(pConnection->Mutex);
            return bRead ? OpcUa_TcpListener_ReadEventHandler(pListener, hSocket) : OpcUa_Good;
        }
        if (pConnection->bCloseWhenDone)
        {
            OpcUa_Mutex_Unlock(pConnection->Mutex);
            return OpcUa_TcpListener_TimeoutEventHandler(pListener, hSocket);
        }
        __atomic_store_n(&pConnection->bNoRcvUntilDone, OpcUa_False, __ATOMIC_RELEASE);
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        Notify(pTcp, OpcUa_ListenerEvent_SendQueueEmpty, pConnection, OpcUa_Null, OpcUa_Good);
        OpcUa_Mutex_Lock(pConnection->Mutex);
        const bool bMore = pConnection->pSendQueue != OpcUa_Null;
        if (bMore)
        {
            OpcUa_Mutex_Unlock(pConnection->Mutex);
            continue;
        }
        if (pConnection->bCloseWhenDone)
        {
            OpcUa_Mutex_Unlock(pConnection->Mutex);
            return OpcUa_TcpListener_TimeoutEventHandler(pListener, hSocket);
        }
        const bool bRead = pConnection->bRcvDataPending && !pConnection->bNoRcvUntilDone;
        if (bRead)
        {
            pConnection->bRcvDataPending = OpcUa_False;
        }
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return bRead ? OpcUa_TcpListener_ReadEventHandler(pListener, hSocket) : OpcUa_Good;
    }
}
}  // namespace

OpcUa_StatusCode OpcUa_TcpListener_TimeoutEventHandler(OpcUa_Listener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_TcpListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        ConnectionOfSocket(pTcp, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus) && uStatus != OpcUa_BadNotFound)
    {
        return uStatus;
    }
    if (pConnection == OpcUa_Null)
    {
        ForgetUnestablished(pTcp, hSocket);
    }
    OpcUa_InputStream* pStream = TakeStream(pTcp, pConnection, hSocket);
    OpcUa_Socket_Close(hSocket);
    DropStream(&pStream);
    if (pConnection != OpcUa_Null)
    {
        OpcUa_TcpListener_ProcessDisconnect(pListener, pConnection);
    }
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_TcpListener_ExpireHellos(OpcUa_Listener* pListener, OpcUa_UInt32 uNow)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pTcp->Unestablished == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_UInt32 uClosed = 0;
    OpcUa_List_Enter(pTcp->Unestablished);
    /* oldest first: the first still within its time ends the search */
    OpcUa_List_ResetCurrent(pTcp->Unestablished);
    Unestablished* pOldest = (Unestablished*)OpcUa_List_GetCurrentElement(pTcp->Unestablished);
    /* a socket accepted after uNow was taken is not late */
    while (pOldest != OpcUa_Null && (OpcUa_UInt32)(uNow - pOldest->uAcceptedAt) >= pTcp->HelloTimeout &&
           (OpcUa_Int32)(uNow - pOldest->uAcceptedAt) >= 0)
    {
        CloseOldestUnestablished(pTcp);
        ++uClosed;
        OpcUa_List_ResetCurrent(pTcp->Unestablished);
        pOldest = (Unestablished*)OpcUa_List_GetCurrentElement(pTcp->Unestablished);
    }
    OpcUa_List_Leave(pTcp->Unestablished);
    if (uClosed > 0)
    {
        TCPLISTENER_LOG_ERROR("UA TCP listener: " << uClosed << " accepted socket(s) closed, no HEL within "
                                                  << pTcp->HelloTimeout << " ms (iTcpListener_HelloTimeout)");
    }
    return uClosed;
}

OpcUa_UInt32 OpcUa_TcpListener_ExpireRequests(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pTcp->ConnectionManager == OpcUa_Null ||
        pTcp->ConnectionManager->Connections == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_List* pList = pTcp->ConnectionManager->Connections;
    OpcUa_UInt32 uClosed = 0;
    /* The connections belong to their socket threads: the timer only closes
     * the socket, under the list lock that keeps the connection alive, and
     * the close event ends the connection and gives its bytes back. */
    OpcUa_List_Enter(pList);
    const OpcUa_UInt32 uNow = Now(pTcp);
    OpcUa_List_ResetCurrent(pList);
    for (auto* pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetCurrentElement(pList);
         pConnection != OpcUa_Null; pConnection = (OpcUa_TcpListener_Connection*)OpcUa_List_GetNextElement(pList))
    {
        OpcUa_UInt32 uBytes = 0;
        OpcUa_UInt32 uAge = 0;
        if (!UnfinishedRequest(pConnection, uNow, &uBytes, &uAge))
        {
            continue;
        }
        if (uAge <= pTcp->MessageTimeout)
        {
            continue;
        }
        OpcUa_Socket hSocket = __atomic_load_n(&pConnection->Socket, __ATOMIC_ACQUIRE);
        if (hSocket == OpcUa_Null)
        {
            continue;
        }
        __atomic_store_n(&pConnection->bAssemblyRefused, OpcUa_True, __ATOMIC_RELEASE);
        TCPLISTENER_LOG_ERROR("UA TCP request refused: unfinished for " << uAge << " ms with no chunk since, the "
                                                                        << "message timeout is " << pTcp->MessageTimeout
                                                                        << " ms; the connection is closed ("
                                                                        << pConnection->achPeerInfo << ")");
        OpcUa_Socket_Close(hSocket);
        ++uClosed;
    }
    OpcUa_List_Leave(pList);
    return uClosed;
}

OpcUa_UInt32 OpcUa_TcpListener_UnestablishedCount(OpcUa_Listener* pListener)
{
    OpcUa_TcpListener* pTcp = TcpOf(pListener);
    if (pTcp == OpcUa_Null || pTcp->Unestablished == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_UInt32 uCount = 0;
    OpcUa_List_Enter(pTcp->Unestablished);
    OpcUa_List_GetNumberOfElements(pTcp->Unestablished, &uCount);
    OpcUa_List_Leave(pTcp->Unestablished);
    return uCount;
}
