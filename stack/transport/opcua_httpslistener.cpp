/*
 * Serves OPC UA requests over HTTPS. Socket events enter through one callback, go to the accept,
 * read, write or close handler and become notifications to the listener's owner. A connection
 * record stays listed from accept to disconnect and lives by a reference count; a complete request
 * handed to the owner carries one reference, which ending or aborting its response gives back.
 * Answers the socket does not take at once wait in the connection's send queue, and a full queue
 * pauses reading. A timer and the accept path close connections that miss a deadline or exceed a
 * bound, working under the connection list's lock.
 */
#include "opcua_httpslistener.h"
#include "opcua_queuedresponses.h"

#include <string.h>

#include "nalto_log.h"
#include "nalto_peerrecordgate.h"
#include "opcua_httpsstream.h"
#include "opcua_memory.h"
#include "opcua_mutex.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_platform_access.h"
#include "opcua_record_handle.h"
#include "opcua_proxystub.h"
#include "opcua_utilities.h"

namespace {

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;
using NaltoUtil::TraceLevel::Warning;

// Carries its own CR LF, as does the content type line below, so the header pieces of a response
// can be joined by plain concatenation.
const OpcUa_CharA kServerHeader[] = "Server: " OPCUA_HTTPS_PRODUCT_TOKEN "\r\n";
const OpcUa_CharA kContentTypeHeader[] = "Content-Type: application/octet-stream\r\n";
const OpcUa_CharA kMediaType[] = "application/octet-stream";
// Length of kMediaType without its terminating zero: 11 for "application", 1 for the slash and 12
// for "octet-stream" give 24. It has to change together with that text, because
// StartsWithMediaType compares exactly this many bytes.
const OpcUa_UInt32 kMediaTypeLength = 24;
const OpcUa_UInt32 kListenerSockets = 51;

// Gets from the generic listener to the HTTPS record behind it, checked against the sanity value
// that Create sets last and Delete resets. Callers test the result for null before they use it.
OpcUa_HttpsListener* ListenerOf(OpcUa_Listener* pListener)
{
    return OpcUaRecordHandle::of<OpcUa_HttpsListener>(pListener, OPCUA_HTTPSLISTENER_SANITY);
}

// Calls the owner back if it registered a callback and otherwise does nothing. For a request,
// ppStream is how the stream changes hands: an owner that keeps it sets the pointer to null, and
// ReadOneRequest tests that afterwards. Handlers call this without holding the connection's mutex
// or the list lock, so the owner may call back into the listener.
void Notify(OpcUa_HttpsListener* pListener, OpcUa_ListenerEvent eEvent, OpcUa_Handle hConnection,
            OpcUa_InputStream** ppStream, OpcUa_StatusCode uStatus)
{
    OpcUa_Listener_PfnOnNotify* pfnCallback = pListener->pfnCallback;
    if (pfnCallback != OpcUa_Null)
    {
        pfnCallback(pListener->pGeneric, pListener->pCallbackData, eEvent, hConnection, ppStream, uStatus);
    }
}

// Starts the TLS server socket and registers both entry points with the listener as their user
// data: EventCallback for socket events and SslEventHandler for client certificates. Events can
// arrive as soon as this succeeds, so Open calls it last, when limits, timeouts and timer are in
// place.
OpcUa_StatusCode CreateSslServer(OpcUa_HttpsListener* pListener, OpcUa_StringA sUrl, OpcUa_Boolean bAll)
{
    return OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketManagerCreateSslServer(pListener->SocketManager, sUrl, bAll, pListener->pServerCertificate,
                                              pListener->pServerPrivateKey, pListener->pPKIConfig,
                                              OpcUa_HttpsListener_EventCallback,
                                              OpcUa_HttpsListener_SslEventHandler, pListener, &pListener->Socket);
    });
}

// Fills the peer text of an accepted socket. Clearing the buffer first and forcing the last byte
// to zero keeps the text terminated whatever the call writes. If it writes nothing the text stays
// empty, and PeerHostLength then answers 0, so the per-address bound does not apply to that
// connection.
void PeerInfoOf(OpcUa_Socket hSocket, OpcUa_CharA* pText, OpcUa_UInt32 uSize)
{
    memset(pText, 0, uSize);
    OpcUaPlatform::call(OpcUa_BadInvalidState, [&](OpcUa_Port_CallTable& t) {
        return t.SocketGetPeerInfo(hSocket, pText, uSize);
    });
    pText[uSize - 1] = '\0';
}

// Compares a prefix, so a value with parameters such as "application/octet-stream; x=y" is
// accepted as well. The size is tested before the bytes are compared, because the value may be a
// view without a terminating zero and a shorter one must not be read past its end.
bool StartsWithMediaType(const OpcUa_String* pValue)
{
    const OpcUa_CharA* pBytes = OpcUa_String_GetRawString(pValue);
    return pBytes != OpcUa_Null && OpcUa_String_StrSize(pValue) >= kMediaTypeLength &&
           memcmp(pBytes, kMediaType, kMediaTypeLength) == 0;
}

/* The connection a request stream came on, with one more reference. */
OpcUa_StatusCode ConnectionOfStream(OpcUa_HttpsListener* pListener, OpcUa_InputStream* pStream,
                                    OpcUa_HttpsListener_Connection** ppConnection)
{
    // The way from a stream to its connection goes over the socket: once ProcessDisconnect has set
    // the connection's socket to null, the lookup finds nothing, even if the stream still exists.
    OpcUa_Socket hSocket = OpcUa_Null;
    if (OpcUa_IsBad(OpcUa_HttpsStream_GetSocket(pStream, &hSocket)) || hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
        pListener->pConnectionManager, hSocket, ppConnection);
    // Every failure becomes BadInvalidArgument, so a caller cannot tell a stream without a socket
    // from a connection already closed. On success the caller has to release the connection.
    return OpcUa_IsBad(uStatus) ? OpcUa_BadInvalidArgument : OpcUa_Good;
}

/* Hands a client certificate seen during the handshake to the owner. */
void DeliverCertificate(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection)
{
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    // Takes the certificate out under the lock SslEventHandler stores it under. Ownership moves to
    // the local copy, and initialising the field afterwards keeps Connection_Clear from freeing
    // the same bytes a second time. Resetting the pending flag lets a later certificate be stored.
    OpcUa_List_Enter(pList);
    const OpcUa_Boolean bPending = pConnection->CertificatePending;
    OpcUa_ByteString certificate = pConnection->ClientCertificate;
    const OpcUa_StatusCode uValidation = pConnection->CertificateValidation;
    pConnection->CertificatePending = OpcUa_False;
    OpcUa_ByteString_Initialize(&pConnection->ClientCertificate);
    OpcUa_List_Leave(pList);
    if (!bPending)
    {
        return;
    }
    if (pListener->pfnCertificateCallback != OpcUa_Null)
    {
        // Called with no lock held, as the owner's code may take its time. The second argument
        // tells the two uses of this callback apart: 0 with a certificate here, 1 without one when
        // the listener closes.
        pListener->pfnCertificateCallback(OpcUa_Null, 0, uValidation, &certificate, OpcUa_Null, OpcUa_Null,
                                          pListener->pCertificateCallbackData);
    }
    // Runs whether or not a callback is registered, so the bytes copied in SslEventHandler are
    // freed in both cases. The callback sees the certificate just for the length of the call and
    // has to copy what it wants to keep.
    OpcUa_ByteString_Clear(&certificate);
}

/* Under the connection's mutex, after every change of the send queue: the
 * change goes to the peer's account and the process's total. */
void AccountQueue(OpcUa_HttpsListener_Connection* pConnection)
{
    const OpcUa_UInt64 uNow = OpcUa_BufferList_UnsentBytes(pConnection->pSendQueue);
    // Passes the old and the new figure, so that the account moves by the difference. With 1000
    // bytes accounted and 400 now unsent, the peer's share drops by 600. AccountedBytes must then
    // take the new figure, or the next call would count the same change again.
    OpcUa_PeerQueue_Move(pConnection->pPeerQueue, pConnection->AccountedBytes, uNow);
    pConnection->AccountedBytes = uNow;
}

/* Under the connection's mutex, after something was handed to the send
 * queue: one more response waits when the queue kept some of it. */
void CountQueued(OpcUa_HttpsListener_Connection* pConnection)
{
    AccountQueue(pConnection);
    // A queue that is null after the send means the socket took the whole answer, so nothing waits
    // and the count stays. The count goes back to 0 in WriteEventHandler when the queue has
    // drained, not response by response.
    if (pConnection->pSendQueue != OpcUa_Null)
    {
        ++pConnection->QueuedMessages;
    }
}

/* Whether the connection's next request waits for its send queue to
 * drain. A client that sends requests without reading the answers would
 * otherwise have every answer kept in memory. */
bool ReadingPaused(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection)
{
    OpcUa_Mutex_Lock(pConnection->Mutex);
    // A pause already set is kept without looking at the sizes again: reading resumes when the
    // queue is empty, not when it falls just below the limit. It also means one log record per
    // pause.
    bool bPause = pConnection->ReadPaused != OpcUa_False;
    if (!bPause && pConnection->Connected && pConnection->pSendQueue != OpcUa_Null)
    {
        const OpcUa_UInt32 uMessages = pConnection->QueuedMessages;
        const OpcUa_UInt32 uBytes = OpcUa_BufferList_UnsentBytes(pConnection->pSendQueue);
        // Either limit is enough. With limits of 10 responses and 1000000 bytes, ten small answers
        // pause reading, and so does a single answer with 1000000 bytes still unsent. Reaching the
        // limit counts, not just exceeding it.
        if (uMessages >= pListener->MaxQueuedMessages || uBytes >= pListener->MaxQueuedBytes)
        {
            bPause = true;
            pConnection->ReadPaused = OpcUa_True;
            NALTO_LOG(Warning, Stack,
                      "HTTPS listener: the send queue of " << pConnection->PeerInfo << " holds " << uMessages
                                                           << " responses of " << uBytes
                                                           << " bytes, reaching the limit of "
                                                           << pListener->MaxQueuedMessages << " responses or "
                                                           << pListener->MaxQueuedBytes
                                                           << " bytes: no request is read until it drains");
        }
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return bPause;
}

/* An immediate answer, then the connection goes (once the answer has left
 * when it had to wait in the queue). */
void Refuse(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection** ppConnection, OpcUa_UInt32 uCode,
            const OpcUa_CharA* sReason, const OpcUa_CharA* sHeaders)
{
    // Uses up the caller's reference on both ways out and leaves *ppConnection null, so the caller
    // must not touch the connection afterwards. A code of 0 sends nothing and just ends the
    // connection, as for a peer that is already gone or an answer sent before.
    OpcUa_HttpsListener_Connection* pConnection = *ppConnection;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (uCode != 0)
    {
        // SendImmediateResponse takes the connection's mutex again while it is held here, so this
        // mutex has to be recursive. Holding it across both steps keeps the write handler from
        // draining the queue between the send and the look at what waits.
        OpcUa_HttpsListener_SendImmediateResponse(pListener, pConnection, uCode, sReason, sHeaders, OpcUa_Null, 0);
    }
    const bool bWaiting = pConnection->pSendQueue != OpcUa_Null && pConnection->Connected;
    if (bWaiting)
    {
        // The write handler looks at this flag once the queue is empty and then disconnects.
        // Closing right here would throw away the queued part of the answer, since
        // ProcessDisconnect clears the send queue.
        pConnection->CloseWhenSent = OpcUa_True;
    }
    // Left before the reference is given back: either call below may drop the last one, and the
    // mutex is deleted together with the connection.
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (bWaiting)
    {
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, ppConnection);
    }
    else
    {
        OpcUa_HttpsListener_ProcessDisconnect(pListener, ppConnection);
    }
}

/* ---- deadlines, the bound of connections still arriving and the bound
 * of connections per peer address ----
 *
 * The connection's socket thread notes its progress (NoteArriving,
 * NoteComplete), the thread that answers a request its answer
 * (NoteAnswered) and the write handler the answer's bytes leaving
 * (NoteIdleFrom); the listener's timer (ExpireDeadlines) and the accept of
 * each new connection (BoundPerPeer, BoundUnestablished) read it, all under
 * the connection list's lock. A connection they choose is ended by closing the
 * plain socket under its TLS socket (CloseChosen), under that lock, which
 * keeps the connection listed and its socket alive: that takes only the
 * plain socket's manager lock, never the TLS engine, whose work a peer
 * drives. The socket's thread then ends the connection at its close event,
 * as for any close.
 *
 * Lock order: a connection's mutex; its TLS socket's engine (its mutex, or
 * a certificate verdict running, which takes the list lock from inside the
 * engine); the connection list's lock; a socket manager's lock. The timer's
 * table lock, under which the timer runs, comes before the list lock. */

/* A connection without a complete request yet, not already closing. */
bool Unestablished(const OpcUa_HttpsListener_Connection* pConnection)
{
    // A null socket means ProcessDisconnect has already taken the connection down. DeadlineMissed
    // marks one that was chosen for closing but whose close event has not been handled yet;
    // without that test the same connection would be counted and chosen again.
    return pConnection->Socket != OpcUa_Null && !pConnection->Established && !pConnection->DeadlineMissed;
}

/* A connection between requests whose idle deadline runs: every request it
 * brought was answered and no byte of a next one has arrived. A request
 * handed on and not yet answered (one the owner holds until it has
 * something to say) keeps its connection, however long. */
bool IdleRunning(const OpcUa_HttpsListener_Connection* pConnection)
{
    // IdleSince can be relied on whenever this is true. Established is set together with a raised
    // Answering count, and that count returns to 0 through NoteAnswered, which sets IdleSince in
    // the same step.
    return pConnection->Socket != OpcUa_Null && pConnection->Established && !pConnection->RequestArriving &&
           pConnection->Answering == 0 && !pConnection->DeadlineMissed;
}

/* Whether uSince lies at least uTimeout ms before uNow; a tick taken after
 * uNow was read is not late. */
bool Late(OpcUa_UInt32 uNow, OpcUa_UInt32 uSince, OpcUa_UInt32 uTimeout)
{
    // Unsigned subtraction survives the wrap of the tick counter: since 0xFFFFFFF0 and now 5 give
    // an age of 21 ms. The signed test catches a tick taken after uNow was read: now 1000 and
    // since 1003 give 0xFFFFFFFD, which is -3 and not late. Without it such a fresh connection
    // would look about 49 days old and be closed.
    const OpcUa_UInt32 uAge = uNow - uSince;
    return (OpcUa_Int32)uAge >= 0 && uAge >= uTimeout;
}

/* With the list lock held, the connection's socket set. */
void CloseChosen(OpcUa_HttpsListener_Connection* pConnection)
{
    // Set before the abort and under the same lock, so that later sweeps and counts pass over this
    // connection while its close event is still on the way. The record and its socket stay as they
    // are; TimeoutEventHandler takes them down on the socket's thread.
    pConnection->DeadlineMissed = OpcUa_True;
    OpcUa_P_Socket_SslAbort(pConnection->Socket);
}

/* The request now arriving on the connection holds bytes from now on (its
 * message deadline starts), or its head is complete. */
void NoteArriving(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection,
                  OpcUa_InputStream* pStream)
{
    // The stream is asked before the list lock is taken, so the lock covers just the record's
    // fields. The stream belongs to the calling thread at this point, because ReadOneRequest has
    // taken it out of the connection.
    const bool bBytes = OpcUa_HttpsStream_HasBytes(pStream) != OpcUa_False;
    OpcUa_Int32 iState = OPCUA_HTTPS_STATE_NOTHING;
    OpcUa_HttpsStream_GetState(pStream, &iState);
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    // The start is noted once per request, at its first bytes. Later pieces leave it alone, so a
    // client that sends a byte now and then does not push its message deadline back. NoteComplete
    // resets the flag for the next request.
    if (bBytes && !pConnection->RequestArriving)
    {
        pConnection->RequestArriving = OpcUa_True;
        pConnection->RequestStart = OpcUa_GetTickCount();
    }
    // A state beyond the headers means the head is in and the body is arriving. HeadReceived is
    // not reset afterwards, so the head deadline applies to the first request of a connection, and
    // later ones are held to the message deadline alone.
    if (iState > OPCUA_HTTPS_STATE_HEADERS)
    {
        pConnection->HeadReceived = OpcUa_True;
    }
    OpcUa_List_Leave(pList);
}

/* A whole request arrived and is handed on: no deadline runs until it is
 * answered (then the idle deadline) or the next one begins. */
void NoteComplete(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection)
{
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    pConnection->RequestArriving = OpcUa_False;
    pConnection->HeadReceived = OpcUa_True;
    pConnection->Established = OpcUa_True;
    // A count and not a flag, because pipelined requests can be with the owner at the same time.
    // Two requests handed on and one answered leave 1, and the idle deadline does not run yet.
    ++pConnection->Answering;
    OpcUa_List_Leave(pList);
}

/* A request handed on was answered (its answer queued) or dropped without
 * an answer: once none waits, the idle deadline runs from now. */
void NoteAnswered(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection)
{
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    // Guards against an answer for which no request was counted; the unsigned count would
    // otherwise wrap and keep the idle deadline from ever running on this connection.
    if (pConnection->Answering > 0)
    {
        --pConnection->Answering;
    }
    pConnection->IdleSince = OpcUa_GetTickCount();
    OpcUa_List_Leave(pList);
}

/* Bytes of queued answers left for the client: it reads, so the idle
 * deadline starts again (a large answer to a slow reader is not cut off;
 * a client that reads nothing of its answers is not served on for ever). */
void NoteIdleFrom(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pConnection)
{
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    // Resets the idle start even while requests are still being answered. That does no harm, as
    // IdleRunning ignores the tick until Answering is 0.
    pConnection->IdleSince = OpcUa_GetTickCount();
    OpcUa_List_Leave(pList);
}

/* The length of the address part of a peer text ("host:port"), the colon
 * included; 0 when it has none (such a peer is bounded by no address). */
OpcUa_UInt32 PeerHostLength(const OpcUa_CharA* sPeer, OpcUa_UInt32 uSize)
{
    OpcUa_UInt32 uLength = 0;
    // Bounded by the buffer size as well as by the terminating zero, so a text that fills the
    // whole buffer is not read past its end.
    while (uLength < uSize && sPeer[uLength] != '\0')
    {
        ++uLength;
    }
    while (uLength > 0 && sPeer[uLength - 1] != ':')
    {
        --uLength;
    }
    return uLength;
}

/* A connection was accepted: when more than MaxConnectionsPerPeer
 * connections come from its address, it goes at once. One peer that opens
 * a connection per connection thread and keeps each open would otherwise
 * lock every other client out; the connections it already holds are its
 * own business, so the newcomer is the one refused. Answers whether it
 * was. */
bool BoundPerPeer(OpcUa_HttpsListener* pListener, OpcUa_HttpsListener_Connection* pNewcomer)
{
    const OpcUa_UInt32 uHost = PeerHostLength(pNewcomer->PeerInfo, sizeof(pNewcomer->PeerInfo));
    if (uHost == 0)
    {
        return false;
    }
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_CharA sPeer[sizeof(OpcUa_HttpsListener_Connection::PeerInfo)];
    // Copied for the record written after the list lock is left: once the newcomer has been
    // closed, its own thread may take the connection down, and its text must not be read then.
    memcpy(sPeer, pNewcomer->PeerInfo, sizeof(sPeer));
    OpcUa_UInt32 uCount = 0;
    bool bRefused = false;
    OpcUa_List_Enter(pList);
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null; pElement = pElement->NextElement)
    {
        const OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pElement->Data;
        // Connections already closed or chosen for closing do not count against the address, so a
        // client whose old connections are on their way out can connect again.
        if (pConnection->Socket != OpcUa_Null && !pConnection->DeadlineMissed &&
            PeerHostLength(pConnection->PeerInfo, sizeof(pConnection->PeerInfo)) == uHost &&
            memcmp(pConnection->PeerInfo, pNewcomer->PeerInfo, uHost) == 0)
        {
            ++uCount;
        }
    }
    // The newcomer is in the list by now and has counted itself. With a bound of 10 the tenth
    // connection finds 10 and stays, the eleventh finds 11 and is closed. The further tests skip a
    // newcomer that another thread has already ended or chosen.
    if (uCount > pListener->MaxConnectionsPerPeer && pNewcomer->Socket != OpcUa_Null && !pNewcomer->DeadlineMissed)
    {
        CloseChosen(pNewcomer);
        bRefused = true;
    }
    OpcUa_List_Leave(pList);
    if (bRefused)
    {
        /* a peer may open connections past the bound at will: its records
         * pass the gate of its address */
        NALTO_PEER_ADDRESS_LOG(NaltoUtil::PeerRecordGates::addressOf(sPeer), PeerRecordGate::ConnectionRefused,
                               NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Stack,
                               "HTTPS listener: " << uCount << " connections from the address of " << sPeer
                                                  << " exceed iHttpsListener_MaxConnectionsPerPeer ("
                                                  << pListener->MaxConnectionsPerPeer << "); the new one is closed");
    }
    return bRefused;
}

/* A connection was accepted: while more than MaxUnestablished connections
 * are without a complete request, the one accepted first goes, by the order
 * the system handed the connections over. With a thread per connection the
 * accept events come in the order the threads run, so a client accepted
 * after a flood, whose event came early, would otherwise be taken for the
 * oldest. The new connection may itself be the one. */
void BoundUnestablished(OpcUa_HttpsListener* pListener)
{
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_CharA sPeer[sizeof(OpcUa_HttpsListener_Connection::PeerInfo)] = "";
    OpcUa_List_Enter(pList);
    OpcUa_UInt32 uCount = 0;
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null; pElement = pElement->NextElement)
    {
        uCount += Unestablished((OpcUa_HttpsListener_Connection*)pElement->Data) ? 1 : 0;
    }
    const OpcUa_UInt32 uFound = uCount;
    // MaxUnestablished is at least 1 after Open, so inside the loop at least two connections were
    // counted and pFirst is found. Closing one marks it as missed, which takes it out of
    // Unestablished, so the next pass picks another and the loop ends.
    while (uCount > pListener->MaxUnestablished)
    {
        OpcUa_HttpsListener_Connection* pFirst = OpcUa_Null;
        for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null;
             pElement = pElement->NextElement)
        {
            OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pElement->Data;
            // The signed difference keeps the order right when the accept counter wraps:
            // 0xFFFFFFFE against 1 gives -3, so the former counts as the earlier one. A plain
            // comparison would take it for the newest.
            if (Unestablished(pConnection) &&
                (pFirst == OpcUa_Null || (OpcUa_Int32)(pConnection->AcceptOrder - pFirst->AcceptOrder) < 0))
            {
                pFirst = pConnection;
            }
        }
        // Taken before the close and under the lock, for the record below. If several connections
        // go in one call, the record names the last of them.
        memcpy(sPeer, pFirst->PeerInfo, sizeof(sPeer));
        CloseChosen(pFirst);
        --uCount;
    }
    OpcUa_List_Leave(pList);
    if (uFound > pListener->MaxUnestablished)
    {
        NALTO_PEER_ADDRESS_LOG(NaltoUtil::PeerRecordGates::addressOf(sPeer), PeerRecordGate::ConnectionRefused,
                               NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Stack,
                               "HTTPS listener: " << uFound << " connections without a complete request exceed "
                                                  << "iHttpsListener_MaxUnestablishedConnections ("
                                                  << pListener->MaxUnestablished << "); the one accepted first is closed ("
                                                  << sPeer << ")");
    }
}

// The timer's callback data is the generic listener, which ExpireDeadlines resolves again through
// ListenerOf. The tick is read here and passed in, so one sweep measures all connections against
// the same moment.
OpcUa_StatusCode DeadlineTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer, OpcUa_UInt32)
{
    OpcUa_HttpsListener_ExpireDeadlines((OpcUa_Listener*)pvCallbackData, OpcUa_GetTickCount());
    return OpcUa_Good;
}

// Nothing to free: the timer's callback data is the listener itself, which outlives the timer
// because Close stops the timer first.
OpcUa_StatusCode DeadlineTimerKill(OpcUa_Void*, OpcUa_Timer, OpcUa_UInt32)
{
    return OpcUa_Good;
}

/* Stops the deadline timer; not under the listener's mutex. Once it
 * returns, no callback of the timer runs. */
void StopDeadlineTimer(OpcUa_HttpsListener* pListener)
{
    OpcUa_Mutex_Lock(pListener->Mutex);
    // The handle is taken out under the mutex, so of two callers just one gets it and deletes the
    // timer. The deletion itself happens after the mutex is left.
    OpcUa_Timer hTimer = pListener->DeadlineTimer;
    pListener->DeadlineTimer = OpcUa_Null;
    OpcUa_Mutex_Unlock(pListener->Mutex);
    if (hTimer != OpcUa_Null)
    {
        OpcUa_Timer_Delete(&hTimer);
    }
}

// Turns a configuration value into a usable limit: zero and negative values mean the default. 5000
// stays 5000, while 0 and -1 both give uDefault. Limits set this way are at least 1 as long as the
// defaults are.
OpcUa_UInt32 PositiveOr(OpcUa_Int32 iValue, OpcUa_UInt32 uDefault)
{
    return iValue > 0 ? (OpcUa_UInt32)iValue : uDefault;
}

/* Reads and handles one request of the connection. bFromEvent: the socket
 * signalled; else the connection is looked at again for a request that
 * arrived behind the last one (*pbMore tells whether there may be one). */
OpcUa_StatusCode ReadOneRequest(OpcUa_HttpsListener* pListener, OpcUa_Socket hSocket, bool bFromEvent, bool* pbMore)
{
    *pbMore = false;
    // The lookup adds a reference that belongs to this call. Each way out must pass it on exactly
    // once: released here, used up by Refuse or ProcessDisconnect, or handed to the owner together
    // with the request.
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
        pListener->pConnectionManager, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        if (bFromEvent)
        {
            OpcUa_Socket_Close(hSocket);
            return uStatus;
        }
        /* disconnected while the last request was answered */
        return OpcUa_Good;
    }
    if (ReadingPaused(pListener, pConnection))
    {
        /* left unread: no further read event comes until the write handler
         * resumes reading */
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
        return OpcUa_Good;
    }
    pConnection->LastActivity = OpcUa_GetTickCount();
    OpcUa_InputStream* pStream = pConnection->pInputStream;
    // Taken out of the connection while this call works on it, so that the stream has a single
    // owner. It goes back if the request is still incomplete; otherwise the field receives the
    // stream for the bytes behind this request.
    pConnection->pInputStream = OpcUa_Null;
    // No stream is left over from an earlier event, so this is the first piece of a new request. A
    // partly read request or surplus from the last one continues with its existing stream instead.
    if (pStream == OpcUa_Null)
    {
        uStatus = OpcUa_HttpsStream_CreateInput(hSocket, OPCUA_HTTPS_MESSAGETYPE_REQUEST, &pStream);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_HttpsListener_ProcessDisconnect(pListener, &pConnection);
            return uStatus;
        }
    }
    uStatus = OpcUa_HttpsStream_DataReady(pStream);
    // The read may have driven the TLS handshake, during which SslEventHandler stored a client
    // certificate. It is handed over here, outside the TLS engine and before any request of the
    // connection reaches the owner.
    DeliverCertificate(pListener, pConnection);
    /* bytes behind this request are the next one's (pipelining): they stay
     * with the connection instead of going with this stream */
    OpcUa_InputStream* pNext = OpcUa_Null;
    if (uStatus == OpcUa_Good)
    {
        uStatus = OpcUa_HttpsStream_DetachSurplus(pStream, &pNext);
    }

    // The request is incomplete. Its stream goes back to the connection for the next read event,
    // and NoteArriving starts the message deadline if bytes have come. *pbMore stays false, which
    // ends the caller's loop.
    if (uStatus == OpcUa_GoodCallAgain)
    {
        NoteArriving(pListener, pConnection, pStream);
        pConnection->pInputStream = pStream;
        pConnection->LastActivity = OpcUa_GetTickCount();
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
        return OpcUa_GoodCallAgain;
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Stream_Close(pStream);
        OpcUa_HttpsStream_Delete(&pStream);
        // The peer is gone or the transport failed, so an answer would reach nobody: code 0 just
        // ends the connection. The other errors come from a request that could be read but not
        // accepted, and those get a proper answer first.
        if (uStatus == OpcUa_BadDisconnect || uStatus == OpcUa_BadConnectionClosed ||
            uStatus == OpcUa_BadCommunicationError)
        {
            Refuse(pListener, &pConnection, 0, OpcUa_Null, OpcUa_Null);
        }
        else if (uStatus == OpcUa_BadHttpMethodNotAllowed)
        {
            Refuse(pListener, &pConnection, 405, "Method Not Allowed", kServerHeader);
        }
        else
        {
            Refuse(pListener, &pConnection, 400, "Bad Request", kServerHeader);
        }
        return OpcUa_Good;
    }

    OpcUa_UInt32 uMethod = 0;
    OpcUa_HttpsStream_GetMethod(pStream, &uMethod);
    // A HEAD request is answered here and does not reach the owner. It is not counted by
    // NoteComplete either, so there is nothing for NoteAnswered to take back.
    if (uMethod == OPCUA_HTTPS_METHOD_HEAD)
    {
        /* the connection goes after this answer: nothing behind it is read */
        OpcUa_HttpsStream_Delete(&pNext);
        OpcUa_Stream_Close(pStream);
        OpcUa_HttpsStream_Delete(&pStream);
        // Room for both texts: each sizeof includes a terminating zero, so the joined string and
        // its one zero fit with a byte to spare.
        OpcUa_CharA sHeaders[sizeof(kServerHeader) + sizeof(kContentTypeHeader)];
        OpcUa_StringA_snprintf(sHeaders, sizeof(sHeaders), "%s%s", kServerHeader, kContentTypeHeader);
        Refuse(pListener, &pConnection, 200, "No Content", sHeaders);
        return OpcUa_Good;
    }

    OpcUa_String contentType;
    OpcUa_String_Initialize(&contentType);
    OpcUa_String name;
    OpcUa_String_Initialize(&name);
    OpcUa_String_AttachReadOnly(&name, "Content-Type");
    // Asks for the value without a copy, so contentType may point into the stream's bytes and is
    // read before the stream is deleted. A request without this header leaves the value empty and
    // ends in the 415 below.
    OpcUa_HttpsStream_GetHeader(pStream, &name, OpcUa_False, &contentType);
    if (!StartsWithMediaType(&contentType))
    {
        OpcUa_HttpsStream_Delete(&pNext);
        OpcUa_Stream_Close(pStream);
        OpcUa_HttpsStream_Delete(&pStream);
        Refuse(pListener, &pConnection, 415, "Unsupported Media Type", OpcUa_Null);
        return OpcUa_Good;
    }

    // Counted before the owner hears of the request. The owner may answer inside the callback or
    // on another thread, and the NoteAnswered of that answer has to find this request counted, or
    // the idle deadline would be held off by a count that is not taken back.
    NoteComplete(pListener, pConnection);
    /* the next request is taken up by the caller once this one is handed
     * on; the connection may be gone by then, and the stream with it */
    pConnection->pInputStream = pNext;
    *pbMore = pNext != OpcUa_Null;
    if (pListener->pfnCallback != OpcUa_Null)
    {
        // Guards the fields that BeginSendResponse and GetSecurityPolicyConfiguration read from
        // other threads. It is left before Notify, so the owner's callback runs without it.
        OpcUa_Mutex_Lock(pConnection->Mutex);
        ++pConnection->RequestCount;
        OpcUa_String value;
        OpcUa_String_Initialize(&value);
        OpcUa_String_AttachReadOnly(&name, "OPCUA-SecurityPolicy");
        // Asks for a copy, unlike the other lookups, because the value stays with the connection
        // after the stream is gone. The old value is cleared first and ownership of the new one
        // moves into the record by plain assignment, so the local variable must not be cleared.
        OpcUa_HttpsStream_GetHeader(pStream, &name, OpcUa_True, &value);
        OpcUa_String_Clear(&pConnection->SecurityPolicyUri);
        pConnection->SecurityPolicyUri = value;
        OpcUa_String connection;
        OpcUa_String_Initialize(&connection);
        OpcUa_String_AttachReadOnly(&name, "Connection");
        OpcUa_HttpsStream_GetHeader(pStream, &name, OpcUa_False, &connection);
        // Compares the whole value: "Keep-Alive" matches, a list such as "keep-alive, x" does not.
        // The flag decides whether BeginSendResponse adds a Connection header to the answer; it
        // does not make the listener close or keep the connection.
        pConnection->KeepAlive = OpcUa_HttpsString_EqualsIgnoreCase(&connection, "keep-alive", 10);
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        Notify(pListener, OpcUa_ListenerEvent_Request, pConnection, &pStream, OpcUa_Good);
        // The owner's reference is now what keeps the connection alive for the answer, and
        // EndSendResponse or AbortSendResponse gives it back. Releasing it here as well could free
        // the connection while the owner still holds its handle.
        if (pStream == OpcUa_Null)
        {
            /* the owner took the request, and with it this reference */
            return OpcUa_Good;
        }
    }
    /* nobody answers it */
    NoteAnswered(pListener, pConnection);
    // Reached when no callback is registered or the owner left the stream in place. The request is
    // dropped without an answer, and this call cleans up the stream and its own reference; the
    // connection stays open.
    OpcUa_Stream_Close(pStream);
    OpcUa_HttpsStream_Delete(&pStream);
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    return OpcUa_Good;
}

/* Requests sent back to back may arrive in one piece: after each one the
 * connection is read again from what is left, as long as its send queue
 * allows (the check at the start of each request). Each round takes at
 * least one whole request from the bytes held, so the rounds end with the
 * bytes the client has sent. */
OpcUa_StatusCode ReadEventHandler(OpcUa_HttpsListener* pListener, OpcUa_Socket hSocket)
{
    // Three requests and half of a fourth in one piece take four rounds: the first three are
    // handed on and set bMore because bytes remained, the fourth finds its request incomplete and
    // leaves bMore false. The status returned is that of the last round.
    bool bMore = false;
    OpcUa_StatusCode uStatus = ReadOneRequest(pListener, hSocket, true, &bMore);
    while (bMore)
    {
        uStatus = ReadOneRequest(pListener, hSocket, false, &bMore);
    }
    return uStatus;
}

// Sends queued answer bytes when the socket can take more and settles what depends on the queue:
// the peer's account, a connection waiting to be closed, the idle deadline and a paused reader.
// The decisions are made under the connection's mutex, the actions follow after it is left.
OpcUa_StatusCode WriteEventHandler(OpcUa_HttpsListener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
        pListener->pConnectionManager, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Socket_Close(hSocket);
        return uStatus;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    // Taken before the write, so that comparing it with the rest afterwards shows whether the
    // client accepted any bytes. A write event that moves nothing must not push the idle deadline
    // back.
    const OpcUa_UInt32 uUnsent = OpcUa_BufferList_UnsentBytes(pConnection->pSendQueue);
    uStatus = pConnection->Connected ? OpcUa_HttpsSendQueue_Write(&pConnection->pSendQueue, pConnection->Socket)
                                     : OpcUa_Good;
    AccountQueue(pConnection);
    const bool bMoved = OpcUa_IsNotBad(uStatus) && OpcUa_BufferList_UnsentBytes(pConnection->pSendQueue) < uUnsent;
    // CloseWhenSent takes effect when the write reports Good, meaning the queue has gone out. A
    // result that says more is waiting leaves the connection open for the next write event.
    const bool bClose = OpcUa_IsBad(uStatus) || (uStatus == OpcUa_Good && pConnection->CloseWhenSent);
    bool bResume = false;
    // The queue is empty: the response count starts again at 0 and a pause ends. bResume remembers
    // that reading has to be started from here, except when the connection is about to close
    // anyway.
    if (pConnection->pSendQueue == OpcUa_Null)
    {
        pConnection->QueuedMessages = 0;
        bResume = pConnection->ReadPaused != OpcUa_False && !bClose;
        pConnection->ReadPaused = OpcUa_False;
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (bClose)
    {
        // Uses up the reference from the lookup. The mutex was left above, because the connection
        // may be deleted in this call.
        OpcUa_HttpsListener_ProcessDisconnect(pListener, &pConnection);
        return OpcUa_IsBad(uStatus) ? OpcUa_BadCommunicationError : OpcUa_Good;
    }
    if (bMoved)
    {
        NoteIdleFrom(pListener, pConnection);
    }
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    if (bResume)
    {
        /* the read event this connection was given while paused was left
         * unanswered, and the socket sends no other until it is read */
        return ReadEventHandler(pListener, hSocket) & 0xFFFF0000U;
    }
    return uStatus;
}

// Ends a connection for the close, exception and timeout events, which also covers the closes
// started by CloseChosen. A request read so far is dropped with its stream. Responses still with
// the owner keep the record alive through their own references until they are ended or aborted.
OpcUa_StatusCode TimeoutEventHandler(OpcUa_HttpsListener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
        pListener->pConnectionManager, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        // Not found means the connection was already taken down by another path, such as a refused
        // request or a failed write, so the late event is no error.
        return uStatus == OpcUa_BadNotFound ? OpcUa_Good : uStatus;
    }
    OpcUa_InputStream* pStream = pConnection->pInputStream;
    pConnection->pInputStream = OpcUa_Null;
    OpcUa_Stream_Close(pStream);
    OpcUa_HttpsStream_Delete(&pStream);
    OpcUa_HttpsListener_ProcessDisconnect(pListener, &pConnection);
    return OpcUa_Good;
}

// Turns an accepted socket into a listed connection. The record is filled completely before
// AddConnection, because from then on the timer and other threads can see it. The bounds are
// checked after listing, since both count the newcomer too.
OpcUa_StatusCode AcceptEventHandler(OpcUa_HttpsListener* pListener, OpcUa_Socket hSocket)
{
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    // The socket is already listed: no second record is made, the connection is marked connected
    // and the owner is told. The lookup's reference is released again.
    if (OpcUa_IsGood(OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(pListener->pConnectionManager,
                                                                                 hSocket, &pConnection)))
    {
        pConnection->Connected = OpcUa_True;
        Notify(pListener, OpcUa_ListenerEvent_ConnectionOpened, pConnection, OpcUa_Null, OpcUa_Good);
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
        return OpcUa_Good;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_Connection_Create(&pConnection);
    if (OpcUa_IsNotBad(uStatus))
    {
        pConnection->Socket = hSocket;
        pConnection->pListener = pListener;
        pConnection->LastActivity = OpcUa_GetTickCount();
        pConnection->AcceptOrder = OpcUa_P_Socket_SslAcceptOrder(hSocket);
        PeerInfoOf(hSocket, pConnection->PeerInfo, sizeof(pConnection->PeerInfo));
        // The account is shared by address text and must be there before the first answer is
        // queued, as AccountQueue moves bytes on it. Connection_Clear gives it back.
        pConnection->pPeerQueue = OpcUa_PeerQueue_Acquire(pConnection->PeerInfo);
        pConnection->Connected = OpcUa_True;
        uStatus = OpcUa_HttpsListener_ConnectionManager_AddConnection(pListener->pConnectionManager, pConnection);
    }
    if (OpcUa_IsBad(uStatus))
    {
        // Deleted directly and not released, because the connection did not get into the list and
        // nobody else can hold it. The record does not close its socket when it is deleted, so the
        // socket is closed separately.
        OpcUa_HttpsListener_Connection_Delete(&pConnection);
        OpcUa_Socket_Close(hSocket);
        return uStatus;
    }
    // A newcomer refused for its address is already marked as missed, so the second bound is
    // skipped and no other client's connection has to go on its account.
    if (!BoundPerPeer(pListener, pConnection))
    {
        BoundUnestablished(pListener);
    }
    // The owner is told of the connection even if a bound has just chosen it for closing. The
    // close event then brings the matching ConnectionClosed, so the owner sees both notifications
    // in pairs.
    Notify(pListener, OpcUa_ListenerEvent_ConnectionOpened, pConnection, OpcUa_Null, OpcUa_Good);
    return OpcUa_Good;
}

}  // namespace

/* ---- connections ---- */

OpcUa_StatusCode OpcUa_HttpsListener_Connection_Initialize(OpcUa_HttpsListener_Connection* pConnection)
{
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Zeroing comes first so that Connection_Clear can run on a record whose mutex could not be
    // created: null pointers and an empty queue are what it then finds.
    memset(pConnection, 0, sizeof(*pConnection));
    OpcUa_String_Initialize(&pConnection->SecurityPolicyUri);
    OpcUa_ByteString_Initialize(&pConnection->ClientCertificate);
    pConnection->CertificateValidation = OpcUa_BadNoData;
    // This first reference becomes the list's own: AddConnection does not raise the count, and
    // ProcessDisconnect gives it back. Lookups add theirs on top.
    pConnection->RefCount = 1;
    return OpcUa_Mutex_Create(&pConnection->Mutex);
}

// Frees what the record holds, not the record itself. It takes no lock, so no other thread may
// still reach the connection; ReleaseConnection makes sure of that by unlisting it first.
OpcUa_Void OpcUa_HttpsListener_Connection_Clear(OpcUa_HttpsListener_Connection* pConnection)
{
    if (pConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsStream_Delete(&pConnection->pInputStream);
    OpcUa_HttpsStream_Delete(&pConnection->pOutputStream);
    OpcUa_ByteString_Clear(&pConnection->ClientCertificate);
    OpcUa_String_Clear(&pConnection->SecurityPolicyUri);
    OpcUa_HttpsSendQueue_Clear(&pConnection->pSendQueue);
    // After the queue is cleared and before the peer's account is released: the bytes still
    // accounted to this connection have to be taken off while the account is held, or the peer and
    // the process total would keep them.
    AccountQueue(pConnection);
    OpcUa_PeerQueue_Release(&pConnection->pPeerQueue);
    if (pConnection->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Delete(&pConnection->Mutex);
    }
}

OpcUa_StatusCode OpcUa_HttpsListener_Connection_Create(OpcUa_HttpsListener_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_HttpsListener_Connection* pConnection =
        (OpcUa_HttpsListener_Connection*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsListener_Connection));
    if (pConnection == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_Connection_Initialize(pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsListener_Connection_Clear(pConnection);
        OpcUa_Memory_Free(pConnection);
        return uStatus;
    }
    *ppConnection = pConnection;
    return OpcUa_Good;
}

// Ends the record regardless of its reference count. Shared connections go through
// ReleaseConnection, which calls this for the last reference. The pointer is set to null
// afterwards, and null input is accepted.
OpcUa_Void OpcUa_HttpsListener_Connection_Delete(OpcUa_HttpsListener_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null || *ppConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsListener_Connection_Clear(*ppConnection);
    OpcUa_Memory_Free(*ppConnection);
    *ppConnection = OpcUa_Null;
}

/* ---- connection manager ---- */

OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_Initialize(OpcUa_HttpsListener_ConnectionManager* pManager)
{
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    memset(pManager, 0, sizeof(*pManager));
    return OpcUa_List_Create(&pManager->Connections);
}

OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_Create(OpcUa_HttpsListener_ConnectionManager** ppManager)
{
    if (ppManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppManager = OpcUa_Null;
    OpcUa_HttpsListener_ConnectionManager* pManager =
        (OpcUa_HttpsListener_ConnectionManager*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsListener_ConnectionManager));
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_Initialize(pManager);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_Memory_Free(pManager);
        return uStatus;
    }
    *ppManager = pManager;
    return OpcUa_Good;
}

// Empties the list under its lock and deletes what is still listed without looking at reference
// counts. The owner must therefore have ended or aborted its responses by now, as a connection
// handle it still holds would point to freed memory.
OpcUa_Void OpcUa_HttpsListener_ConnectionManager_Clear(OpcUa_HttpsListener_ConnectionManager* pManager)
{
    if (pManager == OpcUa_Null || pManager->Connections == OpcUa_Null)
    {
        return;
    }
    OpcUa_List_Enter(pManager->Connections);
    for (;;)
    {
        OpcUa_HttpsListener_Connection* pConnection =
            (OpcUa_HttpsListener_Connection*)OpcUa_List_RemoveFirstElement(pManager->Connections);
        if (pConnection == OpcUa_Null)
        {
            break;
        }
        OpcUa_HttpsListener_Connection_Delete(&pConnection);
    }
    OpcUa_List_Leave(pManager->Connections);
    OpcUa_List_Delete(&pManager->Connections);
}

OpcUa_Void OpcUa_HttpsListener_ConnectionManager_Delete(OpcUa_HttpsListener_ConnectionManager** ppManager)
{
    if (ppManager == OpcUa_Null || *ppManager == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsListener_ConnectionManager_Clear(*ppManager);
    OpcUa_Memory_Free(*ppManager);
    *ppManager = OpcUa_Null;
}

// Lists the connection, which takes over the creator's reference instead of adding one. On failure
// the reference stays with the caller, who deletes the connection.
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_AddConnection(OpcUa_HttpsListener_ConnectionManager* pManager,
                                                                     OpcUa_HttpsListener_Connection* pConnection)
{
    if (pManager == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Starts the head deadline. Set before the connection is listed, because the timer may look at
    // it right after the list lock is left; with a tick of 0 it could count as late at once.
    pConnection->CreationTick = OpcUa_GetTickCount();
    OpcUa_List_Enter(pManager->Connections);
    OpcUa_StatusCode uStatus = OpcUa_List_AddElementToEnd(pManager->Connections, pConnection);
    OpcUa_List_Leave(pManager->Connections);
    return uStatus;
}

// Finds the connection of a socket and adds a reference under the same lock, so it cannot be
// deleted between the find and the use. The caller must release it. A null socket is refused up
// front, since disconnected connections have a null socket and would match it.
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_Socket hSocket, OpcUa_HttpsListener_Connection** ppConnection)
{
    if (pManager == OpcUa_Null || ppConnection == OpcUa_Null || hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    OpcUa_List_Enter(pManager->Connections);
    for (OpcUa_ListElement* pElement = pManager->Connections->FirstElement; pElement != OpcUa_Null;
         pElement = pElement->NextElement)
    {
        OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pElement->Data;
        if (pConnection->Socket == hSocket)
        {
            ++pConnection->RefCount;
            *ppConnection = pConnection;
            break;
        }
    }
    OpcUa_List_Leave(pManager->Connections);
    return *ppConnection != OpcUa_Null ? OpcUa_Good : OpcUa_BadNotFound;
}

// Gives back one reference and sets the caller's pointer to null. Good means the connection was
// deleted, GoodCallAgain that others still hold it, so a caller should not read the latter as an
// error or a request to repeat.
OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_HttpsListener_Connection** ppConnection)
{
    if (pManager == OpcUa_Null || ppConnection == OpcUa_Null || *ppConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = *ppConnection;
    *ppConnection = OpcUa_Null;
    OpcUa_List_Enter(pManager->Connections);
    // Counting down and unlisting happen under one lock. If the lock were left in between,
    // GetConnectionBySocket could still find the connection and hand out a reference to a record
    // about to be freed.
    const bool bGone = --pConnection->RefCount <= 0;
    if (bGone)
    {
        OpcUa_List_DeleteElement(pManager->Connections, pConnection);
    }
    OpcUa_List_Leave(pManager->Connections);
    if (!bGone)
    {
        return OpcUa_GoodCallAgain;
    }
    // Deleted after the list lock is left, as freeing streams, queue and account is more work than
    // the lock should cover. Nobody can reach the connection any more at this point.
    OpcUa_HttpsListener_Connection_Delete(&pConnection);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_HttpsListener_ConnectionManager_GetConnectionCount(
    OpcUa_HttpsListener_ConnectionManager* pManager, OpcUa_UInt32* puCount)
{
    if (pManager == OpcUa_Null || puCount == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_List_Enter(pManager->Connections);
    *puCount = pManager->Connections->ElementCount;
    OpcUa_List_Leave(pManager->Connections);
    return OpcUa_Good;
}

/* ---- the listener ---- */

OpcUa_StatusCode OpcUa_HttpsListener_Create(OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey,
                                            OpcUa_Void* pPKIConfig,
                                            OpcUa_HttpsListener_PfnCertificateCallback* pfnCertificateCallback,
                                            OpcUa_Void* pCertificateCallbackData, OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppListener = OpcUa_Null;
    OpcUa_Listener* pGeneric = (OpcUa_Listener*)OpcUa_Memory_Alloc(sizeof(OpcUa_Listener));
    OpcUa_HttpsListener* pListener = (OpcUa_HttpsListener*)OpcUa_Memory_Alloc(sizeof(OpcUa_HttpsListener));
    if (pGeneric == OpcUa_Null || pListener == OpcUa_Null)
    {
        // Either allocation may have succeeded, so both pointers are given back.
        OpcUa_Memory_Free(pGeneric);
        OpcUa_Memory_Free(pListener);
        return OpcUa_BadOutOfMemory;
    }
    memset(pGeneric, 0, sizeof(*pGeneric));
    memset(pListener, 0, sizeof(*pListener));
    pListener->pGeneric = pGeneric;
    // Certificate, key and PKI configuration are kept as pointers and not freed in Delete. They
    // stay the caller's and have to live as long as the listener can be opened.
    pListener->pServerCertificate = pServerCertificate;
    pListener->pServerPrivateKey = pServerPrivateKey;
    pListener->pPKIConfig = pPKIConfig;
    pListener->pfnCertificateCallback = pfnCertificateCallback;
    pListener->pCertificateCallbackData = pCertificateCallbackData;
    pListener->MaxQueuedMessages = OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_MESSAGES;
    pListener->MaxQueuedBytes = OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_BYTES;
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pListener->Mutex);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_HttpsListener_ConnectionManager_Create(&pListener->pConnectionManager);
    }
    if (OpcUa_IsBad(uStatus))
    {
        if (pListener->Mutex != OpcUa_Null)
        {
            OpcUa_Mutex_Delete(&pListener->Mutex);
        }
        OpcUa_Memory_Free(pGeneric);
        OpcUa_Memory_Free(pListener);
        return uStatus;
    }
    pListener->pConnectionManager->pListener = pListener;
    // Set once mutex and connection manager exist, so a record that passes the sanity check is a
    // complete one.
    pListener->SanityCheck = OPCUA_HTTPSLISTENER_SANITY;
    pGeneric->Handle = pListener;
    pGeneric->Open = OpcUa_HttpsListener_Open;
    pGeneric->Close = OpcUa_HttpsListener_Close;
    pGeneric->BeginSendResponse = OpcUa_HttpsListener_BeginSendResponse;
    pGeneric->EndSendResponse = OpcUa_HttpsListener_EndSendResponse;
    pGeneric->AbortSendResponse = OpcUa_HttpsListener_AbortSendResponse;
    pGeneric->Delete = OpcUa_HttpsListener_Delete;
    *ppListener = pGeneric;
    return OpcUa_Good;
}

// Closes the listener if it is still open, then frees it. The sanity value is reset before
// anything is freed, and the connection manager goes before the mutex. A null or foreign listener
// is left alone.
OpcUa_Void OpcUa_HttpsListener_Delete(OpcUa_Listener** ppListener)
{
    if (ppListener == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsListener* pListener = ListenerOf(*ppListener);
    if (pListener == OpcUa_Null)
    {
        return;
    }
    if (pListener->SocketManager != OpcUa_Null)
    {
        OpcUa_HttpsListener_Close(*ppListener);
    }
    pListener->SanityCheck = 0;
    OpcUa_HttpsListener_ConnectionManager_Delete(&pListener->pConnectionManager);
    OpcUa_Mutex_Delete(&pListener->Mutex);
    OpcUa_Memory_Free(pListener);
    OpcUa_Memory_Free(*ppListener);
    *ppListener = OpcUa_Null;
}

// Takes over the callback and the configuration, then starts the socket manager, the deadline
// timer and the TLS server in this order. Each step runs only if the one before succeeded, and a
// failure at any of them is undone by Close.
OpcUa_StatusCode OpcUa_HttpsListener_Open(OpcUa_Listener* pGeneric, OpcUa_String* pUrl,
                                          OpcUa_Boolean bListenOnAllInterfaces,
                                          OpcUa_Listener_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    // Comparing the Open pointer makes sure this is an HTTPS listener and not another transport's
    // record behind the same generic type.
    if (pListener == OpcUa_Null || pGeneric->Open != OpcUa_HttpsListener_Open || OpcUa_String_IsNull(pUrl))
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pListener->Mutex);
    // A listener is open as long as it has a socket or a manager; a second Open needs a Close
    // first. The same condition guards SetSendQueueLimits.
    if (pListener->Socket != OpcUa_Null || pListener->SocketManager != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pListener->Mutex);
        return OpcUa_BadInvalidState;
    }
    pListener->pfnCallback = pfnCallback;
    pListener->pCallbackData = pCallbackData;
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    // Works on its own copy, as the caller's string may be a view without a terminating zero,
    // while the server is created from the raw string.
    OpcUa_StatusCode uStatus = OpcUa_String_StrnCpy(&url, pUrl, OpcUa_String_StrSize(pUrl));
    if (OpcUa_IsNotBad(uStatus))
    {
        OpcUa_UInt32 uFlags = 0;
        OpcUa_UInt32 uConnections = 0;
        /* the mode is taken once, here: what serves the connections until Close */
        pListener->ClientThreads =
            OpcUa_ProxyStub_g_Configuration.bTcpListener_ClientThreadsEnabled != OpcUa_False ? OpcUa_True : OpcUa_False;
        uStatus = OpcUa_SocketManager_ListenerFlags("HTTPS", pListener->ClientThreads, &uFlags, &uConnections);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_SocketManager_Create(&pListener->SocketManager, kListenerSockets, uFlags);
        }
    }
    const OpcUa_ProxyStubConfiguration& config = OpcUa_ProxyStub_g_Configuration;
    // Timeouts and bounds are read from the configuration once per Open, before the timer and the
    // server start. Handlers and timer then read them without the listener's mutex, so they must
    // not change while the listener is open.
    pListener->HeadTimeout = PositiveOr(config.iHttpsListener_HeadTimeout, OPCUA_HTTPSLISTENER_DEFAULT_HEAD_TIMEOUT);
    pListener->MessageTimeout =
        PositiveOr(config.iHttpsListener_MessageTimeout, OPCUA_HTTPSLISTENER_DEFAULT_MESSAGE_TIMEOUT);
    pListener->IdleTimeout = PositiveOr(config.iHttpsListener_IdleTimeout, OPCUA_HTTPSLISTENER_DEFAULT_IDLE_TIMEOUT);
    pListener->MaxUnestablished = PositiveOr(config.iHttpsListener_MaxUnestablishedConnections,
                                             OPCUA_HTTPSLISTENER_DEFAULT_MAX_UNESTABLISHED);
    pListener->MaxConnectionsPerPeer = PositiveOr(config.iHttpsListener_MaxConnectionsPerPeer,
                                                  OPCUA_HTTPSLISTENER_DEFAULT_MAX_CONNECTIONS_PER_PEER);
    if (OpcUa_IsNotBad(uStatus))
    {
        /* a few looks per deadline, at most one a second */
        OpcUa_UInt32 uShorter =
            pListener->HeadTimeout < pListener->MessageTimeout ? pListener->HeadTimeout : pListener->MessageTimeout;
        uShorter = pListener->IdleTimeout < uShorter ? pListener->IdleTimeout : uShorter;
        // A quarter of the shortest deadline, held between 100 and 1000 ms. Timeouts of 10000,
        // 60000 and 2000 ms give 500; a shortest of 200 would give 50 and is raised to 100; 60000
        // would give 15000 and is cut to 1000. A connection can thus outlive its deadline by about
        // one interval.
        OpcUa_UInt32 uInterval = uShorter / 4;
        uInterval = uInterval < 100 ? 100 : (uInterval > 1000 ? 1000 : uInterval);
        uStatus = OpcUa_Timer_Create(&pListener->DeadlineTimer, uInterval, DeadlineTimerCallback, DeadlineTimerKill,
                                     pGeneric);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = CreateSslServer(pListener, OpcUa_String_GetRawString(&url), bListenOnAllInterfaces);
    }
    OpcUa_String_Clear(&url);
    OpcUa_Mutex_Unlock(pListener->Mutex);
    if (OpcUa_IsBad(uStatus))
    {
        // Called after the mutex is left, since Close takes it itself and stops the timer without
        // it. The owner also gets what a normal Close sends: the final certificate callback and
        // the Closed notification, here without an Opened before it.
        OpcUa_HttpsListener_Close(pGeneric);
        return uStatus;
    }
    Notify(pListener, OpcUa_ListenerEvent_Opened, OpcUa_Null, OpcUa_Null, OpcUa_Good);
    return uStatus & 0xFFFF0000U;
}

// Sets the limits that pause reading; 0 chooses the default for that value. Works just while the
// listener is closed and answers BadInvalidState otherwise, leaving both limits unchanged.
OpcUa_StatusCode OpcUa_HttpsListener_SetSendQueueLimits(OpcUa_Listener* pGeneric, OpcUa_UInt32 uMaxMessages,
                                                      OpcUa_UInt32 uMaxBytes)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pGeneric->Open != OpcUa_HttpsListener_Open)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pListener->Mutex);
    const bool bOpen = pListener->SocketManager != OpcUa_Null;
    if (!bOpen)
    {
        pListener->MaxQueuedMessages = uMaxMessages != 0 ? uMaxMessages : OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_MESSAGES;
        pListener->MaxQueuedBytes = uMaxBytes != 0 ? uMaxBytes : OPCUA_HTTPSLISTENER_DEFAULT_MAX_QUEUED_BYTES;
    }
    OpcUa_Mutex_Unlock(pListener->Mutex);
    /* the connections read the limits without the listener's mutex */
    return bOpen ? OpcUa_BadInvalidState : OpcUa_Good;
}

// Closes every connection whose deadline has passed at uNow and answers how many were chosen. The
// timer calls it with the current tick, but any tick can be passed. Connections chosen in an
// earlier sweep are skipped, so they are counted once.
OpcUa_UInt32 OpcUa_HttpsListener_ExpireDeadlines(OpcUa_Listener* pGeneric, OpcUa_UInt32 uNow)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pListener->pConnectionManager == OpcUa_Null)
    {
        return 0;
    }
    /* the records are written once the list lock is left: the closes of
     * one sweep are counted, the first few each named */
    enum Deadline
    {
        kHead,
        kMessage,
        kIdle
    };
    struct Closed
    {
        OpcUa_CharA sPeer[sizeof(OpcUa_HttpsListener_Connection::PeerInfo)];
        Deadline eDeadline;
        OpcUa_UInt32 uAge;
    };
    // Bounds the array on the stack and the number of records per sweep: 20 closes give 16 records
    // that name the peer and one that says 4 more.
    constexpr OpcUa_UInt32 kNamed = 16;
    Closed closed[kNamed];
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_UInt32 uClosed = 0;
    OpcUa_List_Enter(pList);
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null; pElement = pElement->NextElement)
    {
        OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pElement->Data;
        if (pConnection->Socket == OpcUa_Null || pConnection->DeadlineMissed)
        {
            continue;
        }
        Deadline eDeadline = kHead;
        OpcUa_UInt32 uSince = 0;
        // The three deadlines exclude one another from here down, the head first. With a head
        // timeout of 10000 ms and an accept at tick 1000, a connection without a complete head is
        // chosen from tick 11000 on, however recently its last byte came, because the accept is
        // what counts.
        if (!pConnection->HeadReceived && Late(uNow, pConnection->CreationTick, pListener->HeadTimeout))
        {
            eDeadline = kHead;
            uSince = pConnection->CreationTick;
        }
        else if (pConnection->RequestArriving && Late(uNow, pConnection->RequestStart, pListener->MessageTimeout))
        {
            eDeadline = kMessage;
            uSince = pConnection->RequestStart;
        }
        else if (IdleRunning(pConnection) && Late(uNow, pConnection->IdleSince, pListener->IdleTimeout))
        {
            eDeadline = kIdle;
            uSince = pConnection->IdleSince;
        }
        else
        {
            continue;
        }
        if (uClosed < kNamed)
        {
            // Peer and age are copied now, because once the list lock is left the connection's
            // thread may end it and free the record.
            memcpy(closed[uClosed].sPeer, pConnection->PeerInfo, sizeof(closed[uClosed].sPeer));
            closed[uClosed].eDeadline = eDeadline;
            closed[uClosed].uAge = uNow - uSince;
        }
        CloseChosen(pConnection);
        ++uClosed;
    }
    OpcUa_List_Leave(pList);
    for (OpcUa_UInt32 i = 0; i < uClosed && i < kNamed; ++i)
    {
        if (closed[i].eDeadline == kHead)
        {
            NALTO_LOG(Error, Stack,
                      "HTTPS connection closed: no complete request head " << closed[i].uAge
                                                                           << " ms after the accept, the head timeout "
                                                                           << "is " << pListener->HeadTimeout
                                                                           << " ms (iHttpsListener_HeadTimeout; "
                                                                           << closed[i].sPeer << ")");
        }
        else if (closed[i].eDeadline == kIdle)
        {
            NALTO_LOG(Error, Stack,
                      "HTTPS connection closed: no next request begun " << closed[i].uAge
                                                                        << " ms after the last answer, the idle "
                                                                        << "timeout is " << pListener->IdleTimeout
                                                                        << " ms (iHttpsListener_IdleTimeout; "
                                                                        << closed[i].sPeer << ")");
        }
        else
        {
            NALTO_LOG(Error, Stack,
                      "HTTPS connection closed: a request unfinished " << closed[i].uAge
                                                                       << " ms after its first byte, the message "
                                                                       << "timeout is " << pListener->MessageTimeout
                                                                       << " ms (iHttpsListener_MessageTimeout; "
                                                                       << closed[i].sPeer << ")");
        }
    }
    if (uClosed > kNamed)
    {
        NALTO_LOG(Error, Stack,
                  "HTTPS listener: " << uClosed - kNamed << " more connections closed past a deadline "
                                     << "(iHttpsListener_HeadTimeout, iHttpsListener_MessageTimeout, "
                                     << "iHttpsListener_IdleTimeout)");
    }
    return uClosed;
}

namespace {

// The listener's connections that answer true to the test, counted under the list's lock.
OpcUa_UInt32 CountConnections(OpcUa_Listener* pGeneric, bool (*pTest)(const OpcUa_HttpsListener_Connection*))
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pListener->pConnectionManager == OpcUa_Null)
    {
        return 0;
    }
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_UInt32 uCount = 0;
    OpcUa_List_Enter(pList);
    for (OpcUa_ListElement* pElement = pList->FirstElement; pElement != OpcUa_Null; pElement = pElement->NextElement)
    {
        uCount += pTest((OpcUa_HttpsListener_Connection*)pElement->Data) ? 1 : 0;
    }
    OpcUa_List_Leave(pList);
    return uCount;
}

}  // namespace

OpcUa_UInt32 OpcUa_HttpsListener_UnestablishedCount(OpcUa_Listener* pGeneric)
{
    return CountConnections(pGeneric, Unestablished);
}

OpcUa_UInt32 OpcUa_HttpsListener_IdleCount(OpcUa_Listener* pGeneric)
{
    return CountConnections(pGeneric, IdleRunning);
}

// Reads both figures under the connection's mutex, so they belong to the same moment. The handle
// is used as a connection without a check of its kind, so the caller must hold a reference, such
// as the one that came with a request.
OpcUa_StatusCode OpcUa_HttpsListener_GetSendQueueSize(OpcUa_Handle hConnection, OpcUa_UInt32* puMessages,
                                                      OpcUa_UInt32* puBytes)
{
    OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)hConnection;
    if (pConnection == OpcUa_Null || puMessages == OpcUa_Null || puBytes == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    *puMessages = pConnection->QueuedMessages;
    *puBytes = OpcUa_BufferList_UnsentBytes(pConnection->pSendQueue);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return OpcUa_Good;
}

// Stops the timer, then the sockets, then tells the owner. After the timer is stopped no sweep can
// touch a connection's socket while the socket manager goes down. The record itself stays and can
// be opened again.
OpcUa_StatusCode OpcUa_HttpsListener_Close(OpcUa_Listener* pGeneric)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pGeneric->Close != OpcUa_HttpsListener_Close)
    {
        return OpcUa_BadInvalidArgument;
    }
    StopDeadlineTimer(pListener);
    OpcUa_Mutex_Lock(pListener->Mutex);
    OpcUa_Socket hSocket = pListener->Socket;
    OpcUa_SocketManager hManager = pListener->SocketManager;
    // Both fields are emptied under the mutex, which marks the listener as closed for Open and
    // SetSendQueueLimits; the manager is then deleted through the local handle.
    pListener->Socket = OpcUa_Null;
    pListener->SocketManager = OpcUa_Null;
    if (hSocket != OpcUa_Null)
    {
        OpcUa_Socket_Close(hSocket);
    }
    OpcUa_Mutex_Unlock(pListener->Mutex);
    /* outside the lock: the manager's loop ends here, and its last events
     * (each connection's close) reach the handlers first */
    OpcUa_SocketManager_Delete(&hManager);
    if (pListener->pfnCertificateCallback != OpcUa_Null)
    {
        // The 1 as second argument marks the end of the certificate callbacks for this listener;
        // no certificate comes with it. It follows the manager's deletion, so certificates from
        // its last events are delivered before.
        pListener->pfnCertificateCallback(OpcUa_Null, 1, OpcUa_Good, OpcUa_Null, OpcUa_Null, OpcUa_Null,
                                          pListener->pCertificateCallbackData);
    }
    Notify(pListener, OpcUa_ListenerEvent_Closed, OpcUa_Null, OpcUa_Null, OpcUa_Good);
    return OpcUa_Good;
}

// Single entry for socket events. The user data is the listener given to CreateSslServer, and its
// sanity value is tested before anything else is read from it. The handler runs on the thread that
// delivers the event.
OpcUa_StatusCode OpcUa_HttpsListener_EventCallback(OpcUa_Socket hSocket, OpcUa_UInt32 uSocketEvent,
                                                   OpcUa_Void* pUserData, OpcUa_UInt16 usPortNumber,
                                                   OpcUa_Boolean bIsSSL)
{
    (void)usPortNumber;
    (void)bIsSSL;
    OpcUa_HttpsListener* pListener = (OpcUa_HttpsListener*)pUserData;
    if (pListener == OpcUa_Null || pListener->SanityCheck != OPCUA_HTTPSLISTENER_SANITY || hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uStatus = OpcUa_Good;
    switch (uSocketEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
        uStatus = ReadEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_WRITE_EVENT:
        uStatus = WriteEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_CLOSE_EVENT:
    // Close, exception and timeout all mean the connection is over and share one handler, so the
    // owner sees a single kind of ConnectionClosed for them.
    case OPCUA_SOCKET_EXCEPT_EVENT:
    case OPCUA_SOCKET_TIMEOUT_EVENT:
        uStatus = TimeoutEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_ACCEPT_EVENT:
        uStatus = AcceptEventHandler(pListener, hSocket);
        break;
    case OPCUA_SOCKET_NO_EVENT:
    case OPCUA_SOCKET_SHUTDOWN_EVENT:
    case OPCUA_SOCKET_RENEWLOOP_EVENT:
    case 0x0200:
        break;
    default:
        Notify(pListener, OpcUa_ListenerEvent_UnexpectedEvent, OpcUa_Null, OpcUa_Null, OpcUa_Good);
        break;
    }
    // A bad status goes back unchanged; a good one loses its lower 16 bits, which carry additional
    // information and not the code itself.
    return OpcUa_IsBad(uStatus) ? uStatus : (uStatus & 0xFFFF0000U);
}

// Stores a copy of the client's certificate and its validation result with the connection, for
// DeliverCertificate to hand on once the read that drove the handshake has returned. The owner's
// callback is not called from here, as this runs inside the TLS engine.
OpcUa_StatusCode OpcUa_HttpsListener_SslEventHandler(OpcUa_Socket hSocket, OpcUa_Void* pUserData,
                                                     OpcUa_ByteString* pCertificateChain,
                                                     OpcUa_StatusCode uValidationStatus)
{
    OpcUa_HttpsListener* pListener = (OpcUa_HttpsListener*)pUserData;
    if (pListener == OpcUa_Null || pListener->SanityCheck != OPCUA_HTTPSLISTENER_SANITY ||
        pCertificateChain == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsListener_ConnectionManager_GetConnectionBySocket(
        pListener->pConnectionManager, hSocket, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* only the list lock: this runs inside the TLS engine, which other
     * threads may be waiting for while they hold the connection's mutex */
    OpcUa_List* pList = pListener->pConnectionManager->Connections;
    OpcUa_List_Enter(pList);
    // One certificate can wait at a time. A second one before the first was delivered is refused,
    // which also keeps the first one's bytes from being overwritten and lost.
    if (pConnection->CertificatePending)
    {
        uStatus = OpcUa_BadInvalidState;
    }
    else if (pCertificateChain->Length > 0 && pCertificateChain->Data != OpcUa_Null)
    {
        pConnection->ClientCertificate.Data = (OpcUa_Byte*)OpcUa_Memory_Alloc((OpcUa_UInt32)pCertificateChain->Length);
        if (pConnection->ClientCertificate.Data == OpcUa_Null)
        {
            uStatus = OpcUa_BadOutOfMemory;
        }
        else
        {
            memcpy(pConnection->ClientCertificate.Data, pCertificateChain->Data, (size_t)pCertificateChain->Length);
            pConnection->ClientCertificate.Length = pCertificateChain->Length;
            pConnection->CertificateValidation = uValidationStatus;
            // Set last, when data, length and verdict are in place. If the allocation fails or the
            // chain is empty the flag stays false and nothing is delivered.
            pConnection->CertificatePending = OpcUa_True;
        }
    }
    OpcUa_List_Leave(pList);
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    return uStatus;
}

// Sends a complete small answer made by the listener itself, such as 400 or 500. The mutex is
// taken here even though Refuse and EndSendResponse may hold it already, so it relies on that
// mutex being recursive. The connection's reference count is not changed.
OpcUa_StatusCode OpcUa_HttpsListener_SendImmediateResponse(OpcUa_HttpsListener* pListener,
                                                           OpcUa_HttpsListener_Connection* pConnection,
                                                           OpcUa_UInt32 uStatusCode, const OpcUa_CharA* sReasonPhrase,
                                                           const OpcUa_CharA* sHeaders, const OpcUa_Byte* pBody,
                                                           OpcUa_UInt32 uBodyLength)
{
    if (pListener == OpcUa_Null || pConnection == OpcUa_Null || (uBodyLength > 0 && pBody == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (!pConnection->Connected)
    {
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        return OpcUa_BadInvalidState;
    }
    OpcUa_OutputStream* pStream = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_CreateResponse(pConnection->Socket, uStatusCode, sReasonPhrase,
                                                                sHeaders, pConnection, &pStream);
    if (OpcUa_IsNotBad(uStatus) && uBodyLength > 0)
    {
        uStatus = OpcUa_Stream_Write(pStream, (OpcUa_Byte*)pBody, uBodyLength);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_HttpsSendQueue_Send(&pConnection->pSendQueue, pStream);
        // Would-block is a success here: the rest of the answer stays in the send queue and
        // WriteEventHandler sends it later.
        if (uStatus == OpcUa_BadWouldBlock)
        {
            uStatus = OpcUa_Good;
        }
        CountQueued(pConnection);
    }
    OpcUa_HttpsStream_Delete(&pStream);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    return uStatus;
}

// Takes a connection down and uses up the caller's reference. Several threads may get here for the
// same connection; the Connected flag, tested and cleared under the mutex, lets the first one do
// the work, and the others just give back their reference.
OpcUa_Void OpcUa_HttpsListener_ProcessDisconnect(OpcUa_HttpsListener* pListener,
                                                 OpcUa_HttpsListener_Connection** ppConnection)
{
    if (pListener == OpcUa_Null || ppConnection == OpcUa_Null || *ppConnection == OpcUa_Null)
    {
        return;
    }
    OpcUa_HttpsListener_Connection* pConnection = *ppConnection;
    OpcUa_Mutex_Lock(pConnection->Mutex);
    const bool bWasConnected = pConnection->Connected != OpcUa_False;
    if (bWasConnected)
    {
        pConnection->Connected = OpcUa_False;
        pConnection->DisconnectTick = OpcUa_GetTickCount();
        // The socket field is emptied under the list lock as well as the mutex, because sweeps,
        // bounds and lookups read it under the list lock alone. They see either a socket that is
        // still open or null. The close itself follows after the list lock is left.
        OpcUa_List_Enter(pListener->pConnectionManager->Connections);
        OpcUa_Socket hSocket = pConnection->Socket;
        pConnection->Socket = OpcUa_Null;
        OpcUa_List_Leave(pListener->pConnectionManager->Connections);
        if (hSocket != OpcUa_Null)
        {
            OpcUa_Socket_Close(hSocket);
        }
        if (pConnection->pOutputStream != OpcUa_Null)
        {
            // Takes the closed socket away from a response that is still being written, so that
            // the stream does not use it any more.
            OpcUa_HttpsStream_SetSocket(pConnection->pOutputStream, OpcUa_Null);
        }
        // Unsent answers are dropped with the connection, and the line below takes their bytes off
        // the peer's account at once instead of waiting for the last reference to go.
        OpcUa_HttpsSendQueue_Clear(&pConnection->pSendQueue);
        AccountQueue(pConnection);
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (bWasConnected)
    {
        // Sent outside the mutex and before the references are given back, so the handle is still
        // valid during the callback.
        Notify(pListener, OpcUa_ListenerEvent_ConnectionClosed, pConnection, OpcUa_Null, OpcUa_Good);
        /* the list's own reference, held from accept to disconnect */
        OpcUa_HttpsListener_Connection* pListed = pConnection;
        OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pListed);
    }
    // With no request at the owner the count goes from 2 to 1 above and to 0 here, which deletes
    // the connection. With one request still out it goes from 3 to 1, and the record lives on
    // until that response is ended or aborted.
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, ppConnection);
}

/* ---- responses ---- */

OpcUa_StatusCode OpcUa_HttpsListener_BeginSendResponse(OpcUa_Listener* pGeneric, OpcUa_Handle hConnection,
                                                       OpcUa_InputStream** ppRequestStream,
                                                       OpcUa_OutputStream** ppResponseStream)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (ppResponseStream != OpcUa_Null)
    {
        *ppResponseStream = OpcUa_Null;
    }
    if (pListener == OpcUa_Null || hConnection == OpcUa_Null || ppRequestStream == OpcUa_Null ||
        ppResponseStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)hConnection;
    // Sized by both texts including their zeros, so the joined headers are not cut off.
    OpcUa_CharA sHeaders[sizeof(kServerHeader) + sizeof(kContentTypeHeader)];
    OpcUa_StringA_snprintf(sHeaders, sizeof(sHeaders), "%s%s", kServerHeader, kContentTypeHeader);
    OpcUa_Mutex_Lock(pConnection->Mutex);
    OpcUa_StatusCode uStatus = OpcUa_HttpsStream_CreateResponse(pConnection->Socket, 200, "OK", sHeaders, pConnection,
                                                                ppResponseStream);
    const OpcUa_Boolean bKeepAlive = pConnection->KeepAlive;
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (*ppRequestStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(*ppRequestStream);
        OpcUa_HttpsStream_Delete(ppRequestStream);
    }
    // The header is added just when the client asked for it by name in its request. If it cannot
    // be set, the response stream is deleted, so the caller gets either a complete response or
    // null with a bad status.
    if (OpcUa_IsNotBad(uStatus) && bKeepAlive)
    {
        OpcUa_String name, value;
        OpcUa_String_Initialize(&name);
        OpcUa_String_Initialize(&value);
        OpcUa_String_AttachReadOnly(&name, "Connection");
        OpcUa_String_AttachReadOnly(&value, "keep-alive");
        uStatus = OpcUa_HttpsStream_SetHeader(*ppResponseStream, &name, &value);
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_HttpsStream_Delete(ppResponseStream);
        }
    }
    return uStatus;
}

// Finishes a response and gives back the reference its request brought. A bad uStatus replaces the
// prepared answer by a 500 and ends the connection. The response stream is deleted on every path
// past the argument check, so the caller must not use it again.
OpcUa_StatusCode OpcUa_HttpsListener_EndSendResponse(OpcUa_Listener* pGeneric, OpcUa_StatusCode uStatus,
                                                     OpcUa_OutputStream** ppResponseStream)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    // The connection comes from the response stream, which was created with it in
    // BeginSendResponse, not from the socket. It is therefore found even after the client has
    // disconnected.
    OpcUa_Void* pHandle = OpcUa_Null;
    if (pListener == OpcUa_Null || ppResponseStream == OpcUa_Null ||
        OpcUa_IsBad(OpcUa_HttpsStream_GetConnection(*ppResponseStream, &pHandle)) || pHandle == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pHandle;
    /* before the answer goes: the client cannot see it before the idle
     * deadline has started */
    NoteAnswered(pListener, pConnection);
    // Held across the test of Connected and the send, so ProcessDisconnect cannot close the socket
    // in between. It also keeps answers from several threads from mixing in the queue.
    OpcUa_Mutex_Lock(pConnection->Mutex);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_HttpsStream_Delete(ppResponseStream);
        if (pConnection->Connected)
        {
            OpcUa_HttpsListener_SendImmediateResponse(pListener, pConnection, 500, "Internal Server Error",
                                                      kServerHeader, OpcUa_Null, 0);
        }
        // Left before Refuse, which may drop the last reference and delete the mutex with the
        // connection. Refuse gets code 0, because the 500 is already sent or queued; it just
        // decides whether to close now or once the queue is out.
        OpcUa_Mutex_Unlock(pConnection->Mutex);
        Refuse(pListener, &pConnection, 0, OpcUa_Null, OpcUa_Null);
        return OpcUa_Good;
    }
    // Stays Good if the client is gone: the answer is dropped without an error, as nobody is left
    // to receive it.
    OpcUa_StatusCode uResult = OpcUa_Good;
    if (pConnection->Connected)
    {
        OpcUa_HttpsStream_SetSocket(*ppResponseStream, pConnection->Socket);
        uResult = OpcUa_HttpsSendQueue_Send(&pConnection->pSendQueue, *ppResponseStream);
        if (uResult == OpcUa_BadWouldBlock)
        {
            uResult = OpcUa_Good;
        }
        CountQueued(pConnection);
    }
    OpcUa_HttpsStream_Delete(ppResponseStream);
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    if (OpcUa_IsBad(uResult))
    {
        // The send failed for good, so the connection is taken down here; this also gives back the
        // response's reference, which is why the release below is skipped.
        OpcUa_HttpsListener_ProcessDisconnect(pListener, &pConnection);
        return OpcUa_BadCommunicationError;
    }
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    return uResult & 0xFFFF0000U;
}

// Gives up a response without its content. Status and reason are not sent to the client, which
// sees a plain 500. As in EndSendResponse, the reference that came with the request is used up.
OpcUa_StatusCode OpcUa_HttpsListener_AbortSendResponse(OpcUa_Listener* pGeneric, OpcUa_StatusCode uStatus,
                                                       OpcUa_String* pReason, OpcUa_OutputStream** ppResponseStream)
{
    (void)uStatus;
    (void)pReason;
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || ppResponseStream == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Void* pHandle = OpcUa_Null;
    // pHandle stays null if the stream has no connection, and then there is nothing to answer or
    // release. It has to be read before the stream is deleted on the next line.
    OpcUa_HttpsStream_GetConnection(*ppResponseStream, &pHandle);
    OpcUa_HttpsStream_Delete(ppResponseStream);
    if (pHandle != OpcUa_Null)
    {
        /* A response given up (a request cancelled, one that found no
         * memory) still answers: HTTP matches answers to requests by their
         * order, so without one the answer of the next request on the
         * connection would be taken for this one's, and a client that sent
         * one request would wait until the idle deadline. A 500, then the
         * connection goes, as for a response that ended bad. */
        OpcUa_HttpsListener_Connection* pConnection = (OpcUa_HttpsListener_Connection*)pHandle;
        NoteAnswered(pListener, pConnection);
        Refuse(pListener, &pConnection, 500, "Internal Server Error", kServerHeader);
    }
    return OpcUa_Good;
}

// Tells the owner which security policy the request named. The reference taken by the lookup
// covers just this call.
OpcUa_StatusCode OpcUa_HttpsListener_GetSecurityPolicyConfiguration(
    OpcUa_Listener* pGeneric, OpcUa_InputStream* pRequestStream, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pConfiguration == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = ConnectionOfStream(pListener, pRequestStream, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_String_Initialize(&pConfiguration->sSecurityPolicyUri);
    OpcUa_Mutex_Lock(pConnection->Mutex);
    // The request carried no OPCUA-SecurityPolicy header, so the policy is reported as None from a
    // constant text.
    if (OpcUa_String_IsNull(&pConnection->SecurityPolicyUri))
    {
        OpcUa_String_AttachReadOnly(&pConfiguration->sSecurityPolicyUri, OPCUA_HTTPS_SECURITY_POLICY_NONE);
    }
    else
    {
        // Points into the connection's own string instead of copying it. The view is good until
        // the next request on the connection replaces the value or the connection is deleted, so
        // the caller has to use or copy it while it still holds the request.
        OpcUa_HttpsString_AttachView(&pConfiguration->sSecurityPolicyUri,
                                     OpcUa_String_GetRawString(&pConnection->SecurityPolicyUri),
                                     OpcUa_String_StrSize(&pConnection->SecurityPolicyUri));
    }
    OpcUa_Mutex_Unlock(pConnection->Mutex);
    pConfiguration->uMessageSecurityModes = 4;
    pConfiguration->pbsClientCertificate = OpcUa_Null;
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_HttpsListener_GetPeerInfo(OpcUa_Listener* pGeneric, OpcUa_InputStream* pRequestStream,
                                                 OpcUa_String* pPeerInfo)
{
    OpcUa_HttpsListener* pListener = ListenerOf(pGeneric);
    if (pListener == OpcUa_Null || pPeerInfo == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_HttpsListener_Connection* pConnection = OpcUa_Null;
    OpcUa_StatusCode uStatus = ConnectionOfStream(pListener, pRequestStream, &pConnection);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_CharA sText[8 + sizeof(pConnection->PeerInfo)];
    OpcUa_StringA_snprintf(sText, sizeof(sText), "https://%s", pConnection->PeerInfo);
    OpcUa_HttpsListener_ConnectionManager_ReleaseConnection(pListener->pConnectionManager, &pConnection);
    return OpcUa_String_AttachCopy(pPeerInfo, sText);
}
