/*
 * Runs the client end of a secure channel over a transport connection: it opens, renews and closes
 * the channel, sends requests as secured chunks and matches the checked answers to them. Connect
 * starts the transport, whose Connected event sends the Issue OPN; the answer yields the keys and
 * moves the state to Connected, which BeginSendRequest requires. A request enters the pending list
 * before its last chunk goes out and leaves it by an answer, an abort, a timeout, a failed send or
 * a close. Whoever takes an entry out of that list owns it, so one party alone completes it.
 */
#include "opcua_secureconnection.h"
#include "opcua_securechannel_shared.h"

#include <string.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_datetime.h"
#include "opcua_memory.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_record_handle.h"
#include "opcua_securestream.h"
#include "opcua_tcpconnection.h"
#include "opcua_types.h"
#include "opcua_standardstatus.h"
#include "opcua_utilities.h"

using NaltoUtil::TraceGroup::Stack;
using NaltoUtil::TraceLevel::Error;
using NaltoUtil::TraceLevel::Info;
using NaltoUtil::TraceLevel::Warning;

namespace {

/* Lock order of the client's send and receive paths, first to last:
 * 1. the secure channel's write mutex: a message's stream takes it at its
 *    first finished chunk and holds it to its last, across the caller's
 *    encoding and so across EndSendRequest, which takes
 * 2. this connection's mutex (recursive; the platform timers' lock comes
 *    before it, as the renew and watchdog callbacks run under that lock);
 * 3. the secure channel's Mutex, the pending list's lock, the UA TCP
 *    connection's mutex: each held for its own record only.
 * So nothing holding this connection's mutex takes the write mutex:
 * - an answer's or an abort's callback goes into the layer above, which may
 *   send at once; it runs after the mutex is let go (Completion);
 * - failed requests complete under the mutex only once the state left
 *   Connected: a send from their callback is refused at BeginSendRequest,
 *   before any stream, so before the write mutex;
 * - the OPN and the CLO, one chunk each, are encoded under the mutex; their
 *   chunk is finished (the write mutex taken) at their close, after it;
 * - the transport calls OnTransportEvent only from its socket thread with
 *   none of these held; AddToSendQueue, which handQueuedOutput calls under
 *   the write mutex, tells by its status whether its queue went empty. */

/* Per-connection lock bookkeeping that cannot live in the public record
 * without widening it: the recursion depth of the connection mutex and the
 * timers whose deletion waits until the outermost unlock. */
struct LockState {
    // Counts lock() calls not yet matched by unlock(); touched only while the mutex is held. Code
    // that takes the mutex directly leaves it alone.
    OpcUa_UInt32 Depth;
    // Moved here from RenewTimer by doomRenewTimer, so the record no longer names the timer while
    // its deletion is still due.
    OpcUa_Timer DoomedTimer;
    // Holds the earlier timer when a second one is doomed before the outermost unlock;
    // OpcUa_SecureConnection_Delete deletes it.
    OpcUa_Timer SpareTimer;
    OpcUa_UInt32 TimerWanted; /* a renew timer of this period is to be created */
};

// Connection has to stay the first member: locksOf, queueBoundReported and Delete turn a pointer
// to it back into a Record by a plain cast. Create allocates the whole Record and zeroes it, so
// Depth starts at 0 and no timer is doomed or wanted.
struct Record {
    OpcUa_SecureConnection Connection;
    LockState Locks;
    /* Under the mutex: whether this connect's requests were refused for
     * iTcpConnection_MaxQueuedBytes yet (logged once per connect). */
    bool QueueBoundReported;
};

LockState* locksOf(OpcUa_SecureConnection* sc)
{
    return &reinterpret_cast<Record*>(sc)->Locks;
}

bool& queueBoundReported(OpcUa_SecureConnection* sc)
{
    return reinterpret_cast<Record*>(sc)->QueueBoundReported;
}

// Create stores the record in the generic connection's Handle together with the sanity value, and
// Delete sets that value to 0. Callers take a null result as a connection that is not theirs and
// return without touching it.
OpcUa_SecureConnection* secOf(OpcUa_Connection* pConnection)
{
    return OpcUaRecordHandle::of<OpcUa_SecureConnection>(pConnection, OPCUA_SECURECONNECTION_SANITY_CHECK);
}

template <typename Operation>
OpcUa_SecureConnection* ownSlot(OpcUa_Connection* pRecord, Operation* OpcUa_Connection::*slot, Operation* own)
{
    return OpcUaRecordHandle::ownSlot<OpcUa_SecureConnection>(pRecord, slot, own, OPCUA_SECURECONNECTION_SANITY_CHECK);
}

// Must be paired with unlock(), not with OpcUa_Mutex_Unlock: only unlock() lowers Depth, and a
// count that stays above 0 would hold back the deletion and creation of renew timers for good. The
// count is raised after the mutex is taken, so only its holder changes it.
void lock(OpcUa_SecureConnection* sc)
{
    OpcUa_Mutex_Lock(sc->Mutex);
    ++locksOf(sc)->Depth;
}

void createRenewTimer(OpcUa_SecureConnection* sc, OpcUa_UInt32 interval);

/* Releases the mutex; at the outermost level also deletes a doomed renew
 * timer and creates a wanted one, which must happen without the mutex: timer
 * callbacks run under the timer table's lock and take this mutex. */
void unlock(OpcUa_SecureConnection* sc)
{
    LockState* ls = locksOf(sc);
    OpcUa_Timer doomed = OpcUa_Null;
    OpcUa_UInt32 wanted = 0;
    // Example: OnTransportEvent locks (Depth 1) and calls processOpenSecureChannelResponse, which
    // locks again (Depth 2) and sets TimerWanted. Its unlock brings Depth to 1 and leaves the wish
    // alone; the unlock in OnTransportEvent brings it to 0, and only then is the timer made.
    if (--ls->Depth == 0) {
        // Both values are copied out and cleared while the mutex is still held. Another thread
        // that locks and unlocks right afterwards then finds nothing to do, and the same timer is
        // not deleted or created twice.
        doomed = ls->DoomedTimer;
        ls->DoomedTimer = OpcUa_Null;
        wanted = ls->TimerWanted;
        ls->TimerWanted = 0;
    }
    OpcUa_Mutex_Unlock(sc->Mutex);
    if (doomed != OpcUa_Null) {
        OpcUa_Timer_Delete(&doomed);
    }
    if (wanted != 0) {
        createRenewTimer(sc, wanted);
    }
}

/* Under the mutex: the renew timer leaves the record and is deleted at the
 * outermost unlock. */
void doomRenewTimer(OpcUa_SecureConnection* sc)
{
    LockState* ls = locksOf(sc);
    // A timer asked for earlier under the same lock is cancelled too; otherwise a connection that
    // opened and closed again before the outermost unlock would still try to create one.
    ls->TimerWanted = 0;
    if (sc->RenewTimer == OpcUa_Null) {
        return;
    }
    if (ls->DoomedTimer != OpcUa_Null) {
        /* a second one within one outermost lock: its deletion waits for
         * delete rather than for an unlock that may not be the outermost */
        ls->SpareTimer = ls->DoomedTimer;
    }
    ls->DoomedTimer = sc->RenewTimer;
    sc->RenewTimer = OpcUa_Null;
}

// Called from unlock() once the mutex is free. The timer is made first and offered to the record
// afterwards, because making it under the mutex would take the two locks in the wrong order.
void createRenewTimer(OpcUa_SecureConnection* sc, OpcUa_UInt32 interval)
{
    OpcUa_Timer timer = OpcUa_Null;
    if (OpcUa_IsBad(OpcUa_Timer_Create(&timer, interval, OpcUa_SecureConnection_RenewTimerCallback,
                                       OpcUa_SecureConnection_RenewTimerKillCallback, sc->Generic))) {
        NALTO_LOG(Error, Stack, "secure connection: the renew timer of " << interval << " ms could not be made");
        return;
    }
    OpcUa_Mutex_Lock(sc->Mutex);
    // Between the unlock and this point the connection may have closed, or another thread may have
    // put a timer in place. The new timer is kept only if neither happened; otherwise it is
    // deleted below, after the mutex is let go.
    const bool keep = sc->State == OpcUa_SecureConnectionState_Connected && sc->RenewTimer == OpcUa_Null;
    if (keep) {
        sc->RenewTimer = timer;
        timer = OpcUa_Null;
    }
    OpcUa_Mutex_Unlock(sc->Mutex);
    if (timer != OpcUa_Null) {
        OpcUa_Timer_Delete(&timer);
    }
}

// Leaves a bad status whole and clears the low 16 bits of the others, so that a caller may compare
// a success with OpcUa_Good directly. Example: 0x00000400 becomes 0, which is OpcUa_Good, while a
// code with the top bit set passes unchanged.
OpcUa_StatusCode masked(OpcUa_StatusCode status)
{
    return OpcUa_IsBad(status) ? status : (status & 0xFFFF0000u);
}

// Each caller holds the connection mutex, so the owner's callback is entered under it. The event
// carries no stream. Callback is null before the first Connect and after one that failed, and then
// nothing is told.
void report(OpcUa_SecureConnection* sc, OpcUa_ConnectionEvent event, OpcUa_StatusCode status)
{
    if (sc->Callback != OpcUa_Null) {
        sc->Callback(sc->Generic, sc->CallbackData, event, OpcUa_Null, status);
    }
}

// Under the mutex. Zero is skipped: after 0xFFFFFFFF the counter wraps to 0 and is set to 1.
// Senders create their stream with the current NextRequestId and call this only once that
// succeeded, so a stream that could not be made uses up no number.
OpcUa_UInt32 nextRequestId(OpcUa_SecureConnection* sc)
{
    OpcUa_UInt32 id = sc->NextRequestId++;
    if (sc->NextRequestId == 0) {
        sc->NextRequestId = 1;
    }
    return id;
}

/* ---- pending requests ---- */

OpcUa_StatusCode addRequest(OpcUa_SecureConnection* sc, OpcUa_UInt32 kind, OpcUa_UInt32 requestId,
                            OpcUa_UInt32 timeout, OpcUa_Connection_PfnOnResponse* callback, OpcUa_Void* data)
{
    // On success the list owns the entry. On failure the entry is freed, the callback does not run
    // and the callback data stays with the caller, who has to release it.
    auto* entry = static_cast<OpcUa_SecureRequest*>(OpcUa_Memory_Alloc(sizeof(OpcUa_SecureRequest)));
    if (entry == OpcUa_Null) {
        return OpcUa_BadOutOfMemory;
    }
    entry->Connection = sc->Generic;
    entry->Callback = callback;
    entry->CallbackData = data;
    entry->MessageKind = kind;
    entry->RequestId = requestId;
    // Stamped before the entry is in the list, since the watchdog may judge it as soon as it is
    // there. CheckTimeouts measures from this tick; a Timeout of 0 or 0xFFFFFFFF means that the
    // entry does not expire.
    entry->SentAt = OpcUa_GetTickCount();
    entry->Timeout = timeout;
    /* the watchdog and the receive thread walk the list under its lock */
    OpcUa_List_Enter(sc->PendingRequests);
    OpcUa_StatusCode status = OpcUa_List_AddElement(sc->PendingRequests, entry);
    OpcUa_List_Leave(sc->PendingRequests);
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(entry);
    }
    return status;
}

/* The first entry matching id (when byId) and kind (when kind != 0). */
OpcUa_SecureRequest* takeRequest(OpcUa_SecureConnection* sc, bool byId, OpcUa_UInt32 requestId, OpcUa_UInt32 kind)
{
    // Search and removal happen under one hold of the list's lock. The receive path, the watchdog
    // and a sender whose send failed may all look for the same request; one of them gets the entry
    // and must complete or free it, the others get null.
    OpcUa_SecureRequest* found = OpcUa_Null;
    OpcUa_List_Enter(sc->PendingRequests);
    // The cursor belongs to the list and is shared by everyone who walks it, so each walk starts
    // by resetting it under the lock.
    OpcUa_List_ResetCurrent(sc->PendingRequests);
    for (auto* e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetCurrentElement(sc->PendingRequests)); e != OpcUa_Null;
         e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetNextElement(sc->PendingRequests))) {
        // Example: (true, 7, 0) takes request 7 of either kind, while (false, 0,
        // OpcUa_SecureConnection_Kind_Opn) takes the oldest OPN in list order whatever its id.
        if ((!byId || e->RequestId == requestId) && (kind == 0 || e->MessageKind == kind)) {
            found = e;
            break;
        }
    }
    if (found != OpcUa_Null) {
        OpcUa_List_DeleteElement(sc->PendingRequests, found);
    }
    OpcUa_List_Leave(sc->PendingRequests);
    return found;
}

// The entry must already be out of the pending list, or another thread could complete it as well.
// The callback receives the address of the stream pointer and its return value is ignored; the
// entry is freed afterwards, so the callback must not keep a pointer to it.
void completeRequest(OpcUa_SecureRequest* entry, OpcUa_StatusCode status, OpcUa_InputStream** stream)
{
    if (entry->Callback != OpcUa_Null) {
        entry->Callback(entry->Connection, entry->CallbackData, status, stream);
    }
    OpcUa_Memory_Free(entry);
}

/* Every entry out of the list at once, then their callbacks, outside the
 * list mutex: the list mutex is never held while a callback runs, so that a
 * callback may send again without a lock-order inversion against the
 * connection mutex. */
void completeAll(OpcUa_SecureConnection* sc, OpcUa_StatusCode status)
{
    // Entries are collected here first and called in the order they had in the list. A request
    // that a callback adds goes into the list, not into this vector, so the sweep ends even if
    // every callback sends again; such a request waits for its own answer or the next sweep.
    std::vector<OpcUa_SecureRequest*> taken;
    OpcUa_List_Enter(sc->PendingRequests);
    for (;;) {
        auto* e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_RemoveFirstElement(sc->PendingRequests));
        if (e == OpcUa_Null) {
            break;
        }
        taken.push_back(e);
    }
    OpcUa_List_Leave(sc->PendingRequests);
    for (OpcUa_SecureRequest* e : taken) {
        completeRequest(e, status, OpcUa_Null);
    }
}

/* ---- OPN request records ---- */

void freeOpnRequest(OpcUa_OpenSecureChannelRequest** request)
{
    OpcUa_EncodeableObject_Delete(&OpcUa_OpenSecureChannelRequest_EncodeableType, reinterpret_cast<OpcUa_Void**>(request));
}

/* Under the mutex: a failed open or renewal. The pending OPN (the given one,
 * else the first of its kind) leaves the list, the renewing flag is cleared so
 * that the next renew tick tries again, and Connected reports the failure. */
void failOpn(OpcUa_SecureConnection* sc, OpcUa_SecureRequest* entry, OpcUa_StatusCode status)
{
    // An OPN's response callback is not run here. The failure reaches the owner as a Connected
    // event with a bad status, so the request kept in CallbackData has to be freed in this
    // function. A given entry must already be out of the list, and it is freed with its request.
    if (entry == OpcUa_Null) {
        entry = takeRequest(sc, false, 0, OpcUa_SecureConnection_Kind_Opn);
    }
    sc->Renewing = OpcUa_False;
    report(sc, OpcUa_ConnectionEvent_Connected, status);
    if (entry != OpcUa_Null) {
        auto* request = static_cast<OpcUa_OpenSecureChannelRequest*>(entry->CallbackData);
        freeOpnRequest(&request);
        OpcUa_Memory_Free(entry);
    }
}

/* The response callback of every OPN. It only runs when no response came:
 * the watchdog's BadTimeout of a renewal, a disconnect, an error, delete. A
 * renewal that timed out is reported, and the next renew tick tries again. */
OpcUa_StatusCode onOpenSecureChannelResponse(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                             OpcUa_StatusCode uStatus, OpcUa_InputStream** ppStream)
{
    (void)ppStream;
    auto* request = static_cast<OpcUa_OpenSecureChannelRequest*>(pCallbackData);
    // Read before the request is freed on the next line. An Issue OPN needs nothing more than
    // that, since whoever ended it has already changed the state and reported.
    const bool renewal = request != OpcUa_Null && request->RequestType == OpcUa_SecurityTokenRequestType_Renew;
    freeOpnRequest(&request);
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (renewal && sc != OpcUa_Null) {
        lock(sc);
        sc->Renewing = OpcUa_False;
        // Only a timeout on a connection that is still open is reported: on a close or an error
        // the caller of completeAll sends its own event, and a second one from here would tell the
        // owner the same failure twice.
        if (uStatus == OpcUa_BadTimeout && sc->State == OpcUa_SecureConnectionState_Connected) {
            NALTO_LOG(Error, Stack, "secure connection: the token renewal got no answer in time");
            report(sc, OpcUa_ConnectionEvent_Connected, uStatus);
        }
        unlock(sc);
    }
    return OpcUa_Good;
}

/* ---- sending ---- */

/* Under the channel's write mutex: the chunks that the transport could not
 * take go to its send queue in order; while any are queued the channel keeps
 * queueing (output blocked), so that nothing overtakes them. The transport
 * writes what it can at once and says whether its queue went empty; it
 * calls no notify from here (its notify takes the connection mutex, which
 * comes before the write mutex held here), so the channel unblocks itself
 * when nothing waits, and otherwise on the SendQueueEmpty that follows. */
void handQueuedOutput(OpcUa_SecureConnection* sc, OpcUa_SecureChannel* channel)
{
    // The list is taken off the channel before it is offered to the transport, so the chunks have
    // one owner at any moment: the channel before this point, this function until the transport
    // accepts them, and the transport after that.
    OpcUa_BufferList* queued = channel->QueuedOutput;
    channel->QueuedOutput = OpcUa_Null;
    OpcUa_SecureChannel_ForgetQueuedOutput(channel);
    if (queued == OpcUa_Null) {
        /* A SendQueueEmpty may come late: between the socket thread's write
         * of the queue and its notify, another sender can hand chunks on
         * that wait in the transport again. While the transport holds bytes
         * the channel stays blocked, or the next chunk would overtake them
         * (only holders of the write mutex add to that queue). */
        channel->OutputBlocked = OpcUa_TcpConnection_SendPending(sc->TransportConnection);
        return;
    }
    channel->OutputBlocked = OpcUa_True;
    const OpcUa_StatusCode status = OpcUa_Connection_AddToSendQueue(sc->TransportConnection, queued, 0);
    // Compared with OpcUa_Good itself, not with OpcUa_IsGood: a status that is neither bad nor
    // exactly Good means that the transport accepted the chunks but still holds some. The channel
    // then stays blocked until a SendQueueEmpty event brings control back here with nothing
    // queued.
    if (status == OpcUa_Good) {
        channel->OutputBlocked = OpcUa_False;
    } else if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack, "secure connection: the transport refused the queued chunks");
        while (queued != OpcUa_Null) {
            // The successor is read before the node is freed. After a refusal the list still
            // belongs to this function, which frees each buffer and then its node.
            OpcUa_BufferList* next = queued->pNext;
            OpcUa_Buffer_Clear(&queued->Buffer);
            OpcUa_Memory_Free(queued);
            queued = next;
        }
    }
}

// Must be called without the connection mutex, as it takes the write mutex, which comes first in
// the lock order. With nothing queued it leaves OutputBlocked untouched, because chunks handed
// over earlier may still wait in the transport.
void flushQueued(OpcUa_SecureConnection* sc, OpcUa_SecureChannel* channel)
{
    if (channel == OpcUa_Null) {
        return;
    }
    channel->LockWriteMutex(channel);
    if (channel->QueuedOutput != OpcUa_Null) {
        handQueuedOutput(sc, channel);
    }
    channel->UnlockWriteMutex(channel);
}

// The stream type is checked before Handle is read as a secure stream, and the sanity value
// confirms it. EndSendRequest and AbortSendRequest answer a null result with BadInvalidArgument
// and leave the stream to the caller.
OpcUa_SecureStream* secureStreamOf(OpcUa_OutputStream** ppStream)
{
    if (ppStream == OpcUa_Null || *ppStream == OpcUa_Null || (*ppStream)->Handle == OpcUa_Null ||
        (*ppStream)->Type != OpcUa_StreamType_Output) {
        return OpcUa_Null;
    }
    auto* s = static_cast<OpcUa_SecureStream*>((*ppStream)->Handle);
    return s->SanityCheck == OPCUA_SECURESTREAM_SANITY_CHECK ? s : OpcUa_Null;
}

/* Closes the secure stream (its last chunk goes out), ends the request at
 * the transport and deletes both streams. */
OpcUa_StatusCode finishMessage(OpcUa_SecureConnection* sc, OpcUa_OutputStream** ppStream, OpcUa_UInt32 timeout)
{
    // Called without the connection mutex, because closing the stream finishes a chunk and so
    // takes the write mutex. The channel pointer is read now, as the secure stream is gone by the
    // time the caller gets control back.
    OpcUa_SecureStream* s = static_cast<OpcUa_SecureStream*>((*ppStream)->Handle);
    OpcUa_SecureChannel* channel = s->SecureChannel;
    OpcUa_StatusCode status = OpcUa_Stream_Close(*ppStream);
    OpcUa_OutputStream* transport = s->TransportStream;
    // From here on this function alone ends, aborts or deletes the transport stream; the secure
    // stream deleted below no longer refers to it.
    s->TransportStream = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        // No callback is given to the transport: answers arrive at OnTransportEvent as chunks and
        // are matched by request id in this connection's own pending list. A stream pointer that
        // is still set after this call was not consumed, and it is aborted and deleted below.
        status = OpcUa_Connection_EndSendRequest(sc->TransportConnection, &transport, timeout, OpcUa_Null, OpcUa_Null);
    }
    if (transport != OpcUa_Null) {
        OpcUa_Connection_AbortSendRequest(sc->TransportConnection, status, OpcUa_Null, &transport);
        OpcUa_Stream_Delete(&transport);
    }
    // Also done when the message failed: chunks finished while the output was blocked already
    // carry sequence numbers, and later chunks must not go out ahead of them.
    flushQueued(sc, channel);
    OpcUa_SecureStream_Delete(ppStream);
    return status;
}

OpcUa_StatusCode encodeMessage(OpcUa_SecureConnection* sc, OpcUa_OutputStream* stream, OpcUa_Void* message,
                               OpcUa_EncodeableType* type, bool withTables)
{
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    if (withTables) {
        // The context only borrows the connection's tables. The OPN is encoded without them and
        // the CLO with them.
        context.NamespaceUris = sc->NamespaceUris;
        context.KnownTypes = sc->KnownTypes;
    }
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_StatusCode status = sc->Encoder->Open(sc->Encoder, stream, &context, &handle);
    if (OpcUa_IsGood(status)) {
        status = sc->Encoder->WriteMessage(handle, message, type);
        OpcUa_Encoder_Close(sc->Encoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    return status;
}

/* Whether the request bytes waiting to be sent, in the channel's queue and
 * the UA TCP connection's send queue together, have reached
 * iTcpConnection_MaxQueuedBytes, so that a new request must be refused: a
 * server that stops reading would otherwise make the client hold every
 * request it goes on sending, and the bytes of requests that timed out
 * stay queued (their sequence numbers are taken) until they are written.
 * Below the bound a request goes whatever its size, so the connection holds
 * at most the bound and the request that passed it. Under the connection
 * mutex, which every request's begin holds anyway; both counts are atomic
 * loads, so the check takes no lock of its own. The setting is read here,
 * where it is used. The first refusal of a connect is logged. */
bool queueAtBound(OpcUa_SecureConnection* sc, OpcUa_SecureChannel* channel)
{
    const OpcUa_UInt32 own = OpcUa_SecureChannel_QueuedBytes(channel);
    const OpcUa_UInt32 transport = OpcUa_TcpConnection_QueuedBytes(sc->TransportConnection);
    // The sum saturates instead of wrapping. Example: with own = 0x10 and transport = 0xFFFFFFF8
    // the plain sum would be 8 and pass as nearly empty; as transport exceeds 0xFFFFFFFF - 0x10,
    // the result is 0xFFFFFFFF and the request is refused.
    const OpcUa_UInt32 bytes = transport > 0xFFFFFFFFu - own ? 0xFFFFFFFFu : own + transport;
    const OpcUa_Int32 configured = OpcUa_ProxyStub_g_Configuration.iTcpConnection_MaxQueuedBytes;
    const OpcUa_UInt32 bound =
        configured > 0 ? static_cast<OpcUa_UInt32>(configured) : OPCUA_TCPCONNECTION_DEFAULT_MAX_QUEUED_BYTES;
    // Example: with a bound of 1000000, a request is let through while 999999 bytes wait, however
    // large it is itself; from 1000000 bytes on the next one is refused. A setting of zero or less
    // selects the default bound.
    if (bytes < bound) {
        return false;
    }
    if (!queueBoundReported(sc)) {
        queueBoundReported(sc) = true;
        const OpcUa_CharA* url = sc->Url != OpcUa_Null ? OpcUa_String_GetRawString(sc->Url) : OpcUa_Null;
        NALTO_LOG(Warning, Stack,
                  "secure connection: " << bytes << " bytes of requests to " << (url != OpcUa_Null ? url : "?")
                                        << " wait to be sent, reaching iTcpConnection_MaxQueuedBytes (" << bound
                                        << "): new requests are refused with BadResourceUnavailable until the "
                                           "server takes them (reported once per connection)");
    }
    return true;
}

// Zero or a negative setting means 16 MiB (16777216 bytes). The value does not limit a message by
// bytes here; OnTransportEvent turns it into the highest number of chunks a response may have.
OpcUa_UInt32 maxMessageSize()
{
    const OpcUa_Int32 configured = OpcUa_ProxyStub_g_Configuration.iSerializer_MaxMessageSize;
    return configured > 0 ? static_cast<OpcUa_UInt32>(configured) : 16777216u;
}

/* Under the mutex: the connection is gone. State disconnected, the renew
 * timer doomed, the channel closed and its partial input dropped. */
void goDisconnected(OpcUa_SecureConnection* sc)
{
    // Only this side's record changes here: callers disconnect the transport, complete the pending
    // requests and report. The state goes first, so that whatever they call afterwards already
    // finds the connection closed. The channel object itself stays until the next Issue OPN or
    // Delete.
    sc->State = OpcUa_SecureConnectionState_Disconnected;
    sc->Renewing = OpcUa_False;
    doomRenewTimer(sc);
    if (sc->SecureChannel != OpcUa_Null) {
        OpcUa_SecureChannel* channel = sc->SecureChannel;
        OpcUa_Stream* pending = OpcUa_Null;
        OpcUa_SecureChannel_GetPendingInputStream(channel, &pending);
        // The channel forgets the partial message before it is deleted, so it does not point to a
        // freed stream at any moment.
        OpcUa_SecureChannel_SetPendingInputStream(channel, OpcUa_Null);
        if (pending != OpcUa_Null) {
            OpcUa_Stream_Close(pending);
            OpcUa_Stream_Delete(&pending);
        }
        OpcUa_SecureChannel_Close(channel);
    }
}

/* Under the mutex: a response chunk failed its security checks. Nothing
 * after it can be trusted: the connection closes, every pending request
 * completes with the failure and Disconnected reports it. */
void failChannel(OpcUa_SecureConnection* sc, OpcUa_StatusCode status)
{
    // In any other state there is no open or opening channel left to fail. The check also keeps a
    // second bad chunk from reporting the same close again, since the first one moved the state to
    // Disconnected.
    if (sc->State != OpcUa_SecureConnectionState_Connected && sc->State != OpcUa_SecureConnectionState_Disconnecting &&
        sc->State != OpcUa_SecureConnectionState_Opening) {
        return;
    }
    NALTO_LOG(Error, Stack,
              "secure connection: a response chunk failed its checks (" << OpcUa_StatusCode_Text(status) << "), closing the channel");
    // The order matters: the state leaves Connected first, so a callback run by completeAll cannot
    // begin a new request on the dying channel. The transport is closed without notifying, which
    // leaves the report at the end as the one Disconnected event for this failure.
    goDisconnected(sc);
    OpcUa_Connection_Disconnect(sc->TransportConnection, OpcUa_False);
    completeAll(sc, status);
    report(sc, OpcUa_ConnectionEvent_Disconnected, status);
}

/* ---- receiving ---- */

OpcUa_StatusCode readResponse(OpcUa_SecureConnection* sc, OpcUa_InputStream* message, OpcUa_Void** response,
                              OpcUa_EncodeableType** type)
{
    *response = OpcUa_Null;
    *type = OpcUa_Null;
    // On success the caller owns the response and must delete it with the returned type. On
    // failure both outputs are null, because whatever was decoded is deleted here, so the caller
    // only has to look at the status.
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    context.NamespaceUris = sc->NamespaceUris;
    context.KnownTypes = sc->KnownTypes;
    OpcUa_Handle handle = OpcUa_Null;
    OpcUa_StatusCode status = sc->Decoder->Open(sc->Decoder, message, &context, &handle);
    if (OpcUa_IsGood(status)) {
        status = sc->Decoder->ReadMessage(handle, type, response);
        OpcUa_Decoder_Close(sc->Decoder, &handle);
    }
    OpcUa_MessageContext_Clear(&context);
    // Only two types can answer an OPN: its response and a ServiceFault. The caller casts by type
    // id, so another message that decodes well has to be turned away here.
    if (OpcUa_IsGood(status) && *type != OpcUa_Null && (*type)->TypeId != OpcUa_ServiceFault_EncodeableType.TypeId &&
        (*type)->TypeId != OpcUa_OpenSecureChannelResponse_EncodeableType.TypeId) {
        NALTO_LOG(Error, Stack, "secure connection: OPN answered with a message of type " << (*type)->TypeId);
        status = OpcUa_BadUnknownResponse;
    }
    if (OpcUa_IsGood(status) && (*type == OpcUa_Null || *response == OpcUa_Null)) {
        status = OpcUa_BadUnknownResponse;
    }
    if (OpcUa_IsBad(status)) {
        if (*type != OpcUa_Null && *response != OpcUa_Null) {
            OpcUa_EncodeableObject_Delete(*type, response);
        }
        *response = OpcUa_Null;
        *type = OpcUa_Null;
    }
    return status;
}

// A null pointer, a length of -1 and a length of 0 all count as empty and equal one another.
// Example: null against Length -1 gives 0 and 0, a match; memcmp is skipped then, so no null Data
// is read.
bool sameBytes(const OpcUa_ByteString* a, const OpcUa_ByteString* b)
{
    const OpcUa_Int32 la = a != OpcUa_Null && a->Length > 0 ? a->Length : 0;
    const OpcUa_Int32 lb = b != OpcUa_Null && b->Length > 0 ? b->Length : 0;
    return la == lb && (la == 0 || memcmp(a->Data, b->Data, static_cast<size_t>(la)) == 0);
}

OpcUa_StatusCode processOpenSecureChannelResponse(OpcUa_SecureConnection* sc, OpcUa_InputStream* chunk,
                                                  OpcUa_StatusCode eventStatus, bool isFinal)
{
    if (sc->SecureChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Without a usable chunk the pending OPN cannot be found by its id, so failOpn takes the first
    // OPN in the list. A good event without a chunk is reported as BadInvalidArgument, as the
    // owner must not see a success.
    if (chunk == OpcUa_Null || !OpcUa_IsGood(eventStatus)) {
        lock(sc);
        failOpn(sc, OpcUa_Null, OpcUa_IsGood(eventStatus) ? OpcUa_BadInvalidArgument : eventStatus);
        unlock(sc);
        return OpcUa_Good;
    }
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    OpcUa_UInt32 channelId = 0;
    OpcUa_String policyUri;
    OpcUa_ByteString sender;
    OpcUa_ByteString thumbprint;
    OpcUa_String_Initialize(&policyUri);
    OpcUa_ByteString_Initialize(&sender);
    OpcUa_ByteString_Initialize(&thumbprint);
    OpcUa_InputStream* message = OpcUa_Null;
    OpcUa_SecureRequest* entry = OpcUa_Null;
    OpcUa_OpenSecureChannelRequest* request = OpcUa_Null;
    OpcUa_Void* response = OpcUa_Null;
    OpcUa_EncodeableType* type = OpcUa_Null;
    OpcUa_SecurityKeyset* clientSet = OpcUa_Null;
    OpcUa_SecurityKeyset* serverSet = OpcUa_Null;
    OpcUa_UInt32 inputMode = OpcUa_SecureChannel_Mode_None;

    lock(sc);
    OpcUa_StatusCode status = OpcUa_Good;
    // Opening is the state of a first OPN waiting for its answer, Connected that of a renewal. In
    // any other state the answer comes too late to change the channel.
    if (sc->State != OpcUa_SecureConnectionState_Opening && sc->State != OpcUa_SecureConnectionState_Connected) {
        status = OpcUa_BadInvalidState;
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_DecodeAsymmetricSecurityHeader(chunk, &channelId, &policyUri, &sender, &thumbprint);
    }
    if (OpcUa_IsGood(status)) {
        const bool hasSender = sender.Length > 0;
        const bool hasThumbprint = thumbprint.Length > 0;
        // On a secured channel the sender's certificate must equal, byte for byte, the one given
        // to Connect. Without security this check is passed over, and only the pairing of
        // certificate and thumbprint below is looked at.
        if (sc->MessageSecurityMode != OpcUa_SecureChannel_Mode_None && !sameBytes(sc->ServerCertificate, &sender)) {
            NALTO_LOG(Error, Stack, "secure connection: OPN response from another certificate than the server's");
            status = OpcUa_BadCertificateInvalid;
        } else if (hasSender != hasThumbprint) {
            NALTO_LOG(Error, Stack,
                      "secure connection: OPN response with " << (hasSender ? "a certificate but no thumbprint"
                                                                           : "a thumbprint but no certificate"));
            status = OpcUa_BadCertificateInvalid;
        } else if (hasSender) {
            // An OPN that carries certificates is both signed and encrypted, even when the
            // channel's mode is Sign only. The channel's mode applies to the messages that follow
            // it.
            inputMode = OpcUa_SecureChannel_Mode_SignAndEncrypt;
        } else if (sc->MessageSecurityMode != OpcUa_SecureChannel_Mode_None) {
            // Reached when the expected certificate is empty as well, since two empty ones compare
            // equal above. Without this branch such an answer would be read as unsecured although
            // a secured mode was asked for.
            NALTO_LOG(Error, Stack, "secure connection: unsecured OPN response on a secured channel");
            status = OpcUa_BadSecurityChecksFailed;
        }
    }
    // A first OPN has no id to compare with, as the server assigns it in this answer. The Renewing
    // flag is used because the pending request, which would tell the type, is looked up only after
    // the chunk has passed its checks.
    if (OpcUa_IsGood(status) && sc->Renewing && channelId != channel->SecureChannelId) {
        NALTO_LOG(Error, Stack,
                  "secure connection: renewal answered for channel " << channelId << ", ours is "
                                                                      << channel->SecureChannelId);
        status = OpcUa_BadSecureChannelIdInvalid;
    }
    if (OpcUa_IsGood(status)) {
        OpcUa_Stream* pending = OpcUa_Null;
        OpcUa_SecureChannel_GetPendingInputStream(channel, &pending);
        if (pending != OpcUa_Null) {
            OpcUa_SecureChannel_SetPendingInputStream(channel, OpcUa_Null);
            OpcUa_Stream_Close(pending);
            OpcUa_Stream_Delete(&pending);
            NALTO_LOG(Error, Stack, "secure connection: OPN response inside a chunked response");
            status = OpcUa_BadNotSupported;
        }
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_CreateOpenSecureChannelInput(channel->CurrentCryptoProvider, inputMode,
                                                                 sc->ClientCertificate, sc->ClientPrivateKey, &sender,
                                                                 &thumbprint, sc->MaxChunkCount, &message);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_AppendInput(chunk, message, OpcUa_Null, OpcUa_Null, OpcUa_Null,
                                                channel->CurrentCryptoProvider, channel);
    }
    if (OpcUa_IsGood(status) && !isFinal) {
        NALTO_LOG(Error, Stack, "secure connection: OPN response of more than one chunk");
        status = OpcUa_BadNotSupported;
    }
    if (OpcUa_IsGood(status)) {
        // The id is taken only after AppendInput accepted the chunk, so an answer that failed its
        // checks cannot remove a pending entry by naming its id. The kind is matched too: an OPN
        // answer cannot consume the entry of an ordinary request.
        const OpcUa_UInt32 requestId = static_cast<OpcUa_SecureStream*>(message->Handle)->RequestId;
        entry = takeRequest(sc, true, requestId, OpcUa_SecureConnection_Kind_Opn);
        if (entry == OpcUa_Null) {
            NALTO_LOG(Error, Stack, "secure connection: OPN response to request " << requestId << ", not pending");
            status = OpcUa_BadUnknownResponse;
        } else if (entry->CallbackData == OpcUa_Null) {
            status = OpcUa_BadInvalidArgument;
        } else {
            request = static_cast<OpcUa_OpenSecureChannelRequest*>(entry->CallbackData);
        }
    }
    if (OpcUa_IsGood(status)) {
        OpcUa_Stream_SetPosition(message, 0);
        status = readResponse(sc, message, &response, &type);
    }
    OpcUa_OpenSecureChannelResponse* opn = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        if (type->TypeId == OpcUa_ServiceFault_EncodeableType.TypeId) {
            const OpcUa_StatusCode result = static_cast<OpcUa_ServiceFault*>(response)->ResponseHeader.ServiceResult;
            // A fault does not open the channel even when its result claims success: a result that
            // is not bad becomes BadUnexpectedError.
            status = OpcUa_IsBad(result) ? result : OpcUa_BadUnexpectedError;
        } else {
            opn = static_cast<OpcUa_OpenSecureChannelResponse*>(response);
        }
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Connection_CheckProtocolVersion(sc->TransportConnection, opn->ServerProtocolVersion);
    }
    OpcUa_CryptoProvider* provider = channel->CurrentCryptoProvider;
    if (OpcUa_IsGood(status) && request->SecurityMode != OpcUa_MessageSecurityMode_None) {
        /* the key sets come from both nonces: one of another length than the
         * policy's is refused, never stretched or cut */
        OpcUa_Key query;
        OpcUa_Key_Initialize(&query);
        // With a length of -1 and no buffer the call only reports the key length that the policy
        // needs. If it answers 32, a ServerNonce of 31 or 33 bytes ends in BadNonceInvalid before
        // any key is derived.
        status = OpcUa_Crypto_GenerateKey(provider, -1, &query);
        if (OpcUa_IsGood(status) && (query.Key.Length <= 0 || opn->ServerNonce.Length != query.Key.Length)) {
            NALTO_LOG(Error, Stack,
                      "secure connection: ServerNonce of " << opn->ServerNonce.Length << " bytes, the policy needs "
                                                           << query.Key.Length);
            status = OpcUa_BadNonceInvalid;
        }
    }
    if (OpcUa_IsGood(status)) {
        // The client's set secures what this side sends, the server's set checks what it receives;
        // Open and Renew below are given the server's set first. Swapping them would make this
        // side check answers with its own sending keys.
        status = OpcUa_SecureChannel_DeriveKeys(static_cast<OpcUa_UInt32>(request->SecurityMode), provider,
                                                &request->ClientNonce, &opn->ServerNonce, &clientSet, &serverSet);
    }
    const bool renewal = request != OpcUa_Null && request->RequestType == OpcUa_SecurityTokenRequestType_Renew;
    if (OpcUa_IsGood(status)) {
        const OpcUa_UInt32 mode = static_cast<OpcUa_UInt32>(request->SecurityMode);
        if (!renewal) {
            // The id is stored before the channel opens, because every later MSG and abort chunk
            // is compared with it. A renewal leaves it as it is: its answer had to name the same
            // id above.
            channel->SecureChannelId = channelId;
            status = OpcUa_SecureChannel_Open(channel, sc->Generic, mode, sc->ClientCertificate, &sender, serverSet,
                                              opn->SecurityToken, clientSet, provider);
        } else {
            status = OpcUa_SecureChannel_Renew(channel, sc->Generic, mode, sc->ClientCertificate, &sender, serverSet,
                                               opn->SecurityToken, clientSet, provider);
            if (OpcUa_IsGood(status)) {
                OpcUa_Mutex_Lock(channel->Mutex);
                // The client decides when the new token comes into use, so its own requests move
                // to it right after the renewal. Responses still secured with the previous token
                // are found by the token id that each chunk carries.
                OpcUa_SecureChannel_SetCurrentTokenActive(channel, OpcUa_True);
                OpcUa_Mutex_Unlock(channel->Mutex);
            }
        }
        /* the channel owns both sets now, or freed them */
        clientSet = OpcUa_Null;
        serverSet = OpcUa_Null;
    }
    if (OpcUa_IsGood(status)) {
        sc->Renewing = OpcUa_False;
        // Set before the owner hears of the success, as BeginSendRequest refuses requests in any
        // other state. For a renewal the state already has this value.
        sc->State = OpcUa_SecureConnectionState_Connected;
        if (sc->RenewTimer == OpcUa_Null && sc->RenewInterval == 0) {
            // Renewal runs at three quarters of the granted lifetime: 3600000 ms gives 2700000 ms.
            // The product is formed in 64 bits, because three times a lifetime above 1431655765 ms
            // no longer fits in 32. The period is worked out once per connect; Connect resets it
            // to 0.
            OpcUa_UInt32 interval =
                static_cast<OpcUa_UInt32>((static_cast<unsigned long long>(opn->SecurityToken.RevisedLifetime) * 3) / 4);
            if (interval < OPCUA_SECURECONNECTION_MIN_RENEW_INTERVAL) {
                NALTO_LOG(Warning, Stack,
                          "secure connection: the server granted a token lifetime of "
                              << opn->SecurityToken.RevisedLifetime << " ms; renewing every "
                              << OPCUA_SECURECONNECTION_MIN_RENEW_INTERVAL << " ms instead of every " << interval
                              << " ms");
                interval = OPCUA_SECURECONNECTION_MIN_RENEW_INTERVAL;
            }
            sc->RenewInterval = interval;
        }
        if (sc->RenewTimer == OpcUa_Null) {
            // Only a wish is noted, since the mutex is held here. The outermost unlock creates the
            // timer, and a renewal that finds its periodic timer in place asks for none.
            locksOf(sc)->TimerWanted = sc->RenewInterval;
        }
        report(sc, OpcUa_ConnectionEvent_Connected, OpcUa_Good);
        if (entry != OpcUa_Null) {
            freeOpnRequest(&request);
            OpcUa_Memory_Free(entry);
            entry = OpcUa_Null;
        }
    } else {
        if (entry == OpcUa_Null) {
            entry = takeRequest(sc, false, 0, OpcUa_SecureConnection_Kind_Opn);
        }
        failOpn(sc, entry, status);
        entry = OpcUa_Null;
    }
    unlock(sc);

    // Both pointers are null once Open or Renew has been called, so this only concerns sets left
    // over from an earlier failure.
    OpcUa_SecureChannel_DeleteKeyset(&clientSet);
    OpcUa_SecureChannel_DeleteKeyset(&serverSet);
    if (response != OpcUa_Null) {
        OpcUa_EncodeableObject_Delete(type, &response);
    }
    if (message != OpcUa_Null) {
        OpcUa_Stream_Close(message);
        OpcUa_Stream_Delete(&message);
    }
    OpcUa_String_Clear(&policyUri);
    OpcUa_ByteString_Clear(&sender);
    OpcUa_ByteString_Clear(&thumbprint);
    return status;
}

/* A request answered while the mutex was held: its callback runs after the
 * mutex is let go (runCompletion). The callback goes into the layer above,
 * which may send at once (a pipelining client sends its next request from
 * the answer of the last): a send takes the channel's write mutex, which
 * comes before this connection's mutex, so the callback may not run under
 * it. The entry left the pending list and the message is the completion's. */
struct Completion {
    OpcUa_SecureRequest* Entry = OpcUa_Null;
    OpcUa_StatusCode Status = OpcUa_Good;
    OpcUa_InputStream* Message = OpcUa_Null;
};

/* Without the mutex: the answered request's callback, then its message freed. */
void runCompletion(Completion& done)
{
    if (done.Entry != OpcUa_Null) {
        // The callback gets the address of the message pointer: if it sets the pointer to null it
        // keeps the stream, otherwise the stream is closed and deleted below. An aborted request
        // has no message, and its callback gets a null stream argument.
        completeRequest(done.Entry, done.Status, done.Message != OpcUa_Null ? &done.Message : OpcUa_Null);
        done.Entry = OpcUa_Null;
    }
    if (done.Message != OpcUa_Null) {
        OpcUa_Stream_Close(done.Message);
        OpcUa_Stream_Delete(&done.Message);
    }
}

/* Under the mutex. Security failures of a chunk are fatal to the channel;
 * a verified response to a request that is no longer pending is dropped. A
 * final response's request goes to `done`, completed after the mutex. */
OpcUa_StatusCode processSessionCallResponse(OpcUa_SecureConnection* sc, OpcUa_InputStream* chunk,
                                            OpcUa_StatusCode eventStatus, bool isFinal, Completion* done)
{
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    if (chunk == OpcUa_Null || channel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // A MSG chunk before the OPN was answered cannot be checked, as there are no keys yet. In
    // state Opening failChannel closes the connection; in the closed states it does nothing.
    if (sc->State != OpcUa_SecureConnectionState_Connected && sc->State != OpcUa_SecureConnectionState_Disconnecting) {
        failChannel(sc, OpcUa_BadSecureChannelClosed);
        return OpcUa_BadInvalidState;
    }
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    OpcUa_StatusCode status = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(chunk, &channelId, &tokenId);
    if (OpcUa_IsGood(status) && channelId != channel->SecureChannelId) {
        NALTO_LOG(Error, Stack,
                  "secure connection: response for channel " << channelId << ", ours is " << channel->SecureChannelId);
        status = OpcUa_BadSecureChannelIdInvalid;
    }
    OpcUa_Stream* message = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        OpcUa_SecurityKeyset* receiving = OpcUa_Null;
        OpcUa_CryptoProvider* provider = OpcUa_Null;
        // The keys are chosen by the token id in the chunk, so an answer secured with the previous
        // token can still be read during a renewal. The hold on the set lasts until
        // ReleaseSecuritySet, after the last use of the key pointers.
        status = channel->GetSecuritySet(channel, tokenId, &receiving, OpcUa_Null, &provider);
        if (OpcUa_IsGood(status)) {
            OpcUa_SecureChannel_GetPendingInputStream(channel, &message);
            // The partial message leaves the channel while a chunk is being added. If the chunk
            // fails, it is freed below through the local pointer alone; were it still on the
            // channel, goDisconnected would delete it a second time.
            OpcUa_SecureChannel_SetPendingInputStream(channel, OpcUa_Null);
            if (message == OpcUa_Null) {
                status = OpcUa_SecureStream_CreateInput(provider, channel->MessageSecurityMode, sc->MaxChunkCount,
                                                        &message);
            }
            if (OpcUa_IsGood(status)) {
                status = OpcUa_SecureStream_AppendInput(chunk, message, &receiving->SigningKey,
                                                        &receiving->EncryptionKey, &receiving->InitializationVector,
                                                        provider, channel);
            }
            channel->ReleaseSecuritySet(channel, tokenId);
        }
    }
    if (OpcUa_IsBad(status)) {
        if (message != OpcUa_Null) {
            OpcUa_Stream_Close(message);
            OpcUa_Stream_Delete(&message);
        }
        failChannel(sc, status);
        return status;
    }
    if (!isFinal) {
        // Example of a three-chunk answer: the first chunk creates the stream and parks it here,
        // the second is appended and parks it again, and the third, being final, goes on to the
        // lookup by request id.
        OpcUa_SecureChannel_SetPendingInputStream(channel, message);
        return OpcUa_Good;
    }
    const OpcUa_UInt32 requestId = static_cast<OpcUa_SecureStream*>(message->Handle)->RequestId;
    // A missing entry usually means that the request timed out or its send was given up. The chunk
    // has passed its checks, so the channel stays open and only this message is thrown away.
    OpcUa_SecureRequest* entry = takeRequest(sc, true, requestId, OpcUa_SecureConnection_Kind_Msg);
    if (entry == OpcUa_Null) {
        NALTO_LOG(Error, Stack, "secure connection: response to request " << requestId << " dropped, not pending");
        status = OpcUa_BadUnknownResponse;
    } else {
        OpcUa_Stream_SetPosition(message, 0);
        done->Entry = entry;
        done->Status = eventStatus;
        done->Message = message;
        message = OpcUa_Null;
    }
    if (message != OpcUa_Null) {
        OpcUa_Stream_Close(message);
        OpcUa_Stream_Delete(&message);
    }
    return status;
}

/* Under the mutex. An abort chunk is checked like any response chunk, then
 * its request goes to `done` with the code at the start of its body. */
OpcUa_StatusCode processAbort(OpcUa_SecureConnection* sc, OpcUa_InputStream* chunk, Completion* done)
{
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    if (chunk == OpcUa_Null || channel == OpcUa_Null ||
        (sc->State != OpcUa_SecureConnectionState_Connected && sc->State != OpcUa_SecureConnectionState_Disconnecting)) {
        return OpcUa_BadInvalidState;
    }
    OpcUa_UInt32 type = 0;
    OpcUa_StatusCode status = OpcUa_SecureStream_CheckInputHeaderType(chunk, &type);
    if (OpcUa_IsGood(status) && type != OpcUa_SecureStream_HeaderType_Msg) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_UInt32 channelId = 0;
    OpcUa_UInt32 tokenId = 0;
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_DecodeSymmetricSecurityHeader(chunk, &channelId, &tokenId);
    }
    if (OpcUa_IsGood(status) && channelId != channel->SecureChannelId) {
        NALTO_LOG(Error, Stack,
                  "secure connection: abort for channel " << channelId << ", ours is " << channel->SecureChannelId);
        status = OpcUa_BadSecureChannelIdInvalid;
    }
    /* the chunks collected so far belong to the aborted message */
    OpcUa_Stream* pending = OpcUa_Null;
    // Dropped whether or not the abort's own header was good, and before failChannel can run, so
    // that path finds no partial message left on the channel.
    OpcUa_SecureChannel_GetPendingInputStream(channel, &pending);
    OpcUa_SecureChannel_SetPendingInputStream(channel, OpcUa_Null);
    if (pending != OpcUa_Null) {
        OpcUa_Stream_Close(pending);
        OpcUa_Stream_Delete(&pending);
    }
    OpcUa_Stream* message = OpcUa_Null;
    if (OpcUa_IsGood(status)) {
        OpcUa_SecurityKeyset* receiving = OpcUa_Null;
        OpcUa_CryptoProvider* provider = OpcUa_Null;
        status = channel->GetSecuritySet(channel, tokenId, &receiving, OpcUa_Null, &provider);
        if (OpcUa_IsGood(status)) {
            // An abort is a single chunk, so it gets a stream of its own with a limit of one chunk
            // instead of being added to the message it ends.
            status = OpcUa_SecureStream_CreateInput(provider, channel->MessageSecurityMode, 1, &message);
            if (OpcUa_IsGood(status)) {
                status = OpcUa_SecureStream_AppendInput(chunk, message, &receiving->SigningKey,
                                                        &receiving->EncryptionKey, &receiving->InitializationVector,
                                                        provider, channel);
            }
            channel->ReleaseSecuritySet(channel, tokenId);
        }
    }
    if (OpcUa_IsBad(status)) {
        if (message != OpcUa_Null) {
            OpcUa_Stream_Close(message);
            OpcUa_Stream_Delete(&message);
        }
        failChannel(sc, status);
        return status;
    }
    OpcUa_UInt32 code = 0;
    const OpcUa_UInt32 requestId = static_cast<OpcUa_SecureStream*>(message->Handle)->RequestId;
    // The body starts with the error code, and that is all that is read; the reason text behind it
    // goes with the message.
    status = OpcUa_UInt32_BinaryDecode(&code, message);
    if (OpcUa_IsBad(status)) {
        NALTO_LOG(Error, Stack, "secure connection: abort chunk without its error code");
    } else {
        if (!OpcUa_IsBad(code)) {
            /* an abort never completes a request as a success */
            code = OpcUa_BadUnexpectedError;
        }
        // Null when the request is no longer pending, and runCompletion then calls nobody.
        // Example: an abort of request 12 with code 0 completes it with BadUnexpectedError, while
        // one with a bad code passes that code on.
        done->Entry = takeRequest(sc, true, requestId, OpcUa_SecureConnection_Kind_Msg);
        done->Status = code;
    }
    OpcUa_Stream_Close(message);
    OpcUa_Stream_Delete(&message);
    return status;
}

} // namespace

OPCUA_BEGIN_EXTERN_C

OpcUa_StatusCode OpcUa_SecureConnection_Create(OpcUa_Connection* pTransportConnection, OpcUa_Encoder* pEncoder,
                                               OpcUa_Decoder* pDecoder, OpcUa_StringTable* pNamespaceUris,
                                               OpcUa_EncodeableTypeTable* pKnownTypes,
                                               OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppConnection = OpcUa_Null;
    if (pTransportConnection == OpcUa_Null || pEncoder == OpcUa_Null || pDecoder == OpcUa_Null ||
        pNamespaceUris == OpcUa_Null || pKnownTypes == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    // Two blocks are made: the private record and the generic connection that callers see, each
    // pointing to the other. The transport, encoder, decoder and tables are stored as plain
    // pointers and not freed by Delete, so they must outlive the connection.
    auto* record = static_cast<Record*>(OpcUa_Memory_Alloc(sizeof(Record)));
    auto* generic = static_cast<OpcUa_Connection*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Connection)));
    if (record == OpcUa_Null || generic == OpcUa_Null) {
        OpcUa_Memory_Free(record);
        OpcUa_Memory_Free(generic);
        return OpcUa_BadOutOfMemory;
    }
    memset(record, 0, sizeof(*record));
    memset(generic, 0, sizeof(*generic));
    OpcUa_SecureConnection* sc = &record->Connection;
    sc->TransportConnection = pTransportConnection;
    sc->State = OpcUa_SecureConnectionState_Disconnected;
    sc->Encoder = pEncoder;
    sc->Decoder = pDecoder;
    sc->NamespaceUris = pNamespaceUris;
    sc->KnownTypes = pKnownTypes;
    sc->NextRequestId = 1;
    sc->MessageSecurityMode = OpcUa_SecureChannel_Mode_None;
    sc->Generic = generic;
    generic->Handle = sc;
    generic->Connect = OpcUa_SecureConnection_Connect;
    generic->Disconnect = OpcUa_SecureConnection_Disconnect;
    generic->BeginSendRequest = OpcUa_SecureConnection_BeginSendRequest;
    generic->EndSendRequest = OpcUa_SecureConnection_EndSendRequest;
    generic->AbortSendRequest = OpcUa_SecureConnection_AbortSendRequest;
    generic->Delete = OpcUa_SecureConnection_Delete;

    OpcUa_StatusCode status = OpcUa_Mutex_Create(&sc->Mutex);
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(record);
        OpcUa_Memory_Free(generic);
        return status;
    }
    // From here on the connection is complete enough for Delete. If the list or the watchdog
    // cannot be made, the bad status comes back together with a connection in *ppConnection, and
    // the caller has to delete it.
    sc->SanityCheck = OPCUA_SECURECONNECTION_SANITY_CHECK;
    *ppConnection = generic;
    status = OpcUa_List_Create(&sc->PendingRequests);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Timer_Create(&sc->WatchdogTimer, OPCUA_SECURECONNECTION_WATCHDOG_INTERVAL,
                                    OpcUa_SecureConnection_WatchdogTimerCallback,
                                    OpcUa_SecureConnection_WatchdogTimerKillCallback, generic);
    }
    return status;
}

OpcUa_StatusCode OpcUa_SecureConnection_Connect(OpcUa_Connection* pConnection, OpcUa_String* pUrl,
                                                OpcUa_ClientCredential* pSettings, OpcUa_UInt32 uNetworkTimeout,
                                                OpcUa_Connection_PfnOnNotify* pfnCallback, OpcUa_Void* pCallbackData)
{
    OpcUa_SecureConnection* sc = ownSlot(pConnection, &OpcUa_Connection::Connect, OpcUa_SecureConnection_Connect);
    if (sc == OpcUa_Null || pUrl == OpcUa_Null || pSettings == OpcUa_Null || pfnCallback == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_ClientSecuritySettings* settings = pSettings;
    lock(sc);
    // Connect runs only from Disconnected, the state after Create and after a close. One that
    // failed leaves Failed, which this test refuses as well, so a new attempt then needs a new
    // connection.
    if (sc->State != OpcUa_SecureConnectionState_Disconnected) {
        unlock(sc);
        return OpcUa_BadInvalidState;
    }
    OpcUa_StatusCode status = OpcUa_Good;
    // What a previous connect left behind (URL, PKI provider, policy URI, key record) is released
    // before the new value is stored, so the same connection can be connected again after a close.
    OpcUa_String_Delete(&sc->Url);
    sc->Url = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
    if (sc->Url == OpcUa_Null) {
        status = OpcUa_BadOutOfMemory;
    } else {
        OpcUa_String_Initialize(sc->Url);
        status = OpcUa_String_StrnCpy(sc->Url, pUrl, 0xFFFFFFFFu);
    }
    if (sc->PkiProvider != OpcUa_Null) {
        OpcUa_PKIProvider_Delete(sc->PkiProvider);
        OpcUa_Memory_Free(sc->PkiProvider);
        sc->PkiProvider = OpcUa_Null;
    }
    if (OpcUa_IsGood(status) && settings->PkiConfig != OpcUa_Null) {
        sc->PkiProvider = static_cast<OpcUa_PKIProvider*>(OpcUa_Memory_Alloc(sizeof(OpcUa_PKIProvider)));
        if (sc->PkiProvider == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        } else {
            memset(sc->PkiProvider, 0, sizeof(*sc->PkiProvider));
            status = OpcUa_PKIProvider_Create(settings->PkiConfig, sc->PkiProvider);
        }
    }
    OpcUa_String_Delete(&sc->SecurityPolicyUri);
    if (OpcUa_IsGood(status)) {
        sc->SecurityPolicyUri = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
        if (sc->SecurityPolicyUri == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        } else {
            OpcUa_String_Initialize(sc->SecurityPolicyUri);
            status = OpcUa_String_StrnCpy(sc->SecurityPolicyUri, settings->RequestedSecurityPolicyUri, 0xFFFFFFFFu);
        }
    }
    if (sc->ClientPrivateKey != OpcUa_Null) {
        OpcUa_Memory_Free(sc->ClientPrivateKey);
        sc->ClientPrivateKey = OpcUa_Null;
    }
    if (OpcUa_IsGood(status)) {
        sc->ClientPrivateKey = static_cast<OpcUa_Key*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Key)));
        if (sc->ClientPrivateKey == OpcUa_Null) {
            status = OpcUa_BadOutOfMemory;
        } else {
            /* refers to the caller's bytes: never cleared, only freed */
            OpcUa_Key_Initialize(sc->ClientPrivateKey);
            sc->ClientPrivateKey->Type = OpcUa_Crypto_KeyType_Rsa_Private;
            if (settings->ClientPrivateKey != OpcUa_Null) {
                // The key record is a copy, but its Data still points to the caller's bytes. A
                // missing key becomes a length of -1, the form of a null byte string.
                sc->ClientPrivateKey->Key = *settings->ClientPrivateKey;
            } else {
                sc->ClientPrivateKey->Key.Length = -1;
            }
        }
    }
    const OpcUa_UInt32 mode = settings->MessageSecurityMode;
    if (OpcUa_IsGood(status) && mode != OpcUa_SecureChannel_Mode_None && mode != OpcUa_SecureChannel_Mode_Sign &&
        mode != OpcUa_SecureChannel_Mode_SignAndEncrypt) {
        status = OpcUa_BadSecurityModeRejected;
    }
    if (OpcUa_IsGood(status)) {
        // The certificates are borrowed pointers. Together with the private key's bytes they have
        // to stay valid for as long as the connection is in use, because each renewal signs with
        // them again.
        sc->ClientCertificate = settings->ClientCertificate;
        sc->ServerCertificate = settings->ServerCertificate;
        sc->RequestedLifetime = settings->RequestedLifetime;
        sc->MessageSecurityMode = mode;
        sc->Callback = pfnCallback;
        sc->CallbackData = pCallbackData;
        // State and callback are in place before the transport starts, since its Connected event
        // may arrive on the socket thread before the call below returns, and that event sends the
        // OPN only in state Connecting.
        sc->State = OpcUa_SecureConnectionState_Connecting;
        sc->RenewInterval = 0;
        sc->Renewing = OpcUa_False;
        queueBoundReported(sc) = false;
        // The mutex is let go for the call, as OnTransportEvent needs it to handle events that
        // arrive meanwhile. It is taken again so that the clean-up after a failure runs under it.
        unlock(sc);
        status = OpcUa_Connection_Connect(sc->TransportConnection, pUrl, pSettings, uNetworkTimeout,
                                          OpcUa_SecureConnection_OnTransportEvent, pConnection);
        lock(sc);
    }
    if (OpcUa_IsBad(status)) {
        OpcUa_Memory_Free(sc->ClientPrivateKey);
        sc->ClientPrivateKey = OpcUa_Null;
        OpcUa_String_Delete(&sc->Url);
        if (sc->PkiProvider != OpcUa_Null) {
            OpcUa_PKIProvider_Delete(sc->PkiProvider);
            OpcUa_Memory_Free(sc->PkiProvider);
            sc->PkiProvider = OpcUa_Null;
        }
        OpcUa_String_Delete(&sc->SecurityPolicyUri);
        sc->Callback = OpcUa_Null;
        sc->CallbackData = OpcUa_Null;
        sc->State = OpcUa_SecureConnectionState_Failed;
    }
    unlock(sc);
    return masked(status);
}

OpcUa_StatusCode OpcUa_SecureConnection_OnTransportEvent(OpcUa_Connection* pTransportConnection,
                                                         OpcUa_Void* pCallbackData, OpcUa_ConnectionEvent eEvent,
                                                         OpcUa_InputStream** ppStream, OpcUa_StatusCode uStatus)
{
    (void)pTransportConnection;
    OpcUa_SecureConnection* sc = secOf(static_cast<OpcUa_Connection*>(pCallbackData));
    if (sc == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_InputStream* chunk = ppStream != OpcUa_Null ? *ppStream : OpcUa_Null;
    // Filled by a final response or an abort while the mutex is held, and run at the end after the
    // unlock. For the other events it stays empty and runCompletion does nothing.
    Completion done;
    lock(sc);
    switch (eEvent) {
    case OpcUa_ConnectionEvent_Connected:
        if (OpcUa_IsBad(uStatus)) {
            sc->State = OpcUa_SecureConnectionState_Failed;
            report(sc, OpcUa_ConnectionEvent_Connected, uStatus);
            break;
        }
        {
            OpcUa_UInt32 size = 0;
            if (OpcUa_IsBad(OpcUa_Connection_GetReceiveBufferSize(sc->TransportConnection, &size)) || size == 0) {
                size = 8192;
            }
            // With the default 16777216 bytes and a receive buffer of 8192 the limit is 2048 + 1 =
            // 2049 chunks. The one added covers a size that does not divide evenly and keeps the
            // limit above 0 when the buffer is larger than the message.
            sc->MaxChunkCount = maxMessageSize() / size + 1;
            if (sc->State == OpcUa_SecureConnectionState_Connecting) {
                // Sending the OPN finishes a chunk and so takes the channel's write mutex, which
                // comes before this mutex; it has to be free here. It was taken once in this
                // function, so a single unlock releases it.
                unlock(sc);
                const OpcUa_StatusCode status =
                    OpcUa_SecureConnection_SendOpenSecureChannelRequest(sc->Generic, OpcUa_SecureConnection_Issue);
                lock(sc);
                if (OpcUa_IsBad(status)) {
                    report(sc, OpcUa_ConnectionEvent_Connected, status);
                }
            }
        }
        break;
    case OpcUa_ConnectionEvent_Disconnected:
        switch (sc->State) {
        case OpcUa_SecureConnectionState_Opening:
            goDisconnected(sc);
            // The owner is still waiting for the outcome of its connect, so the loss is told as a
            // failed Connected event and not as Disconnected. goDisconnected runs first, so the
            // owner hears it with the state already closed.
            failOpn(sc, OpcUa_Null, OpcUa_BadConnectionClosed);
            break;
        case OpcUa_SecureConnectionState_Connecting:
            goDisconnected(sc);
            report(sc, OpcUa_ConnectionEvent_Disconnected, uStatus);
            break;
        case OpcUa_SecureConnectionState_Connected:
        case OpcUa_SecureConnectionState_Disconnecting:
            if (sc->State == OpcUa_SecureConnectionState_Connected) {
                /* nobody asked for this close: the record names it, as the
                 * owner hears only that the connection is gone */
                NALTO_LOG(Warning, Stack,
                          "secure connection: the transport lost the open connection (" << OpcUa_StatusCode_Text(uStatus) << ")");
            }
            goDisconnected(sc);
            report(sc, OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
            // Both a running connection and one that is closing end here. When Disconnect left the
            // transport open for blocked output, this is the branch that finishes the close and
            // tells the owner.
            completeAll(sc, OpcUa_BadDisconnect);
            break;
        default:
            break;
        }
        break;
    case OpcUa_ConnectionEvent_Response:
    case OpcUa_ConnectionEvent_ResponsePartial:
        if (OpcUa_IsBad(uStatus)) {
            if (sc->State != OpcUa_SecureConnectionState_Connected &&
                sc->State != OpcUa_SecureConnectionState_Disconnecting &&
                sc->State != OpcUa_SecureConnectionState_Opening) {
                break;
            }
            OpcUa_SecureRequest* entry = OpcUa_Null;
            if (sc->SecureChannel != OpcUa_Null) {
                OpcUa_Stream* pending = OpcUa_Null;
                OpcUa_SecureChannel_GetPendingInputStream(sc->SecureChannel, &pending);
                OpcUa_SecureChannel_SetPendingInputStream(sc->SecureChannel, OpcUa_Null);
                if (pending != OpcUa_Null) {
                    // The partly received answer names the request that the failure hit: it
                    // completes with the real status, while the rest get BadDisconnect below. The
                    // id is read before the stream that holds it is deleted.
                    entry = takeRequest(sc, true, static_cast<OpcUa_SecureStream*>(pending->Handle)->RequestId, 0);
                    OpcUa_Stream_Close(pending);
                    OpcUa_Stream_Delete(&pending);
                }
            }
            // Remembered now, because goDisconnected overwrites the state and the OPN still has to
            // be failed afterwards.
            const bool opening = sc->State == OpcUa_SecureConnectionState_Opening;
            OpcUa_Connection_Disconnect(sc->TransportConnection, OpcUa_False);
            goDisconnected(sc);
            if (entry != OpcUa_Null) {
                completeRequest(entry, uStatus, OpcUa_Null);
            }
            if (opening) {
                failOpn(sc, OpcUa_Null, uStatus);
            }
            report(sc, OpcUa_ConnectionEvent_Disconnected, uStatus);
            completeAll(sc, OpcUa_BadDisconnect);
            break;
        }
        if (chunk != OpcUa_Null) {
            const bool isFinal = eEvent == OpcUa_ConnectionEvent_Response;
            OpcUa_UInt32 type = 0;
            // The header decides the route: OPN answers open or renew the channel, MSG chunks
            // answer requests. A header that cannot be read closes the channel, as the place of
            // the next chunk in the sequence is then unknown.
            if (OpcUa_IsBad(OpcUa_SecureStream_CheckInputHeaderType(chunk, &type))) {
                failChannel(sc, OpcUa_BadTcpMessageTypeInvalid);
            } else if (type == OpcUa_SecureStream_HeaderType_Opn) {
                processOpenSecureChannelResponse(sc, chunk, uStatus, isFinal);
            } else if (type == OpcUa_SecureStream_HeaderType_Msg) {
                processSessionCallResponse(sc, chunk, uStatus, isFinal, &done);
            }
        }
        break;
    case OpcUa_ConnectionEvent_ResponseAbort:
        processAbort(sc, chunk, &done);
        break;
    case OpcUa_ConnectionEvent_SendQueueEmpty: {
        OpcUa_SecureChannel* channel = sc->SecureChannel;
        // The write mutex comes before the connection mutex, so the latter is let go first.
        // Nothing was put into `done` on this path, which is why it may return at once.
        unlock(sc);
        if (channel != OpcUa_Null) {
            channel->LockWriteMutex(channel);
            handQueuedOutput(sc, channel);
            channel->UnlockWriteMutex(channel);
        }
        return OpcUa_Good;
    }
    case OpcUa_ConnectionEvent_Error: {
        // Kept for the choices below, as goDisconnected changes the state. An error after the
        // connection has closed or failed adds nothing and is passed over.
        const OpcUa_UInt32 state = sc->State;
        if (state == OpcUa_SecureConnectionState_Disconnected || state == OpcUa_SecureConnectionState_Failed) {
            break;
        }
        const OpcUa_StatusCode status = OpcUa_IsBad(uStatus) ? uStatus : OpcUa_BadCommunicationError;
        /* While the connection opens, the transport has recorded why its
         * connect failed (with the address and the system's reason): this
         * record would tell the same failure twice. */
        if (state == OpcUa_SecureConnectionState_Opening)
            NALTO_LOG(Info, Stack, "secure connection: the transport reported an error (" << OpcUa_StatusCode_Text(status) << ")");
        else
            NALTO_LOG(Warning, Stack, "secure connection: the transport reported an error (" << OpcUa_StatusCode_Text(status) << ")");
        goDisconnected(sc);
        // While opening, the owner gets one failed Connected event through failOpn. Later the
        // pending requests complete first with the transport's status, and the Error event follows
        // them.
        if (state == OpcUa_SecureConnectionState_Opening) {
            failOpn(sc, OpcUa_Null, status);
        } else {
            completeAll(sc, status);
            report(sc, OpcUa_ConnectionEvent_Error, status);
        }
        break;
    }
    default:
        break;
    }
    unlock(sc);
    runCompletion(done);
    return OpcUa_Good;
}

// Works in three steps: the OPN is built and encoded under the mutex, entered in the pending list,
// and finished after the mutex is let go. Callers must not hold the mutex, as finishing takes the
// write mutex. An Issue starts a new channel with its own crypto provider; a Renew uses the
// existing ones.
OpcUa_StatusCode OpcUa_SecureConnection_SendOpenSecureChannelRequest(OpcUa_Connection* pConnection,
                                                                     OpcUa_UInt32 uRequestType)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || uRequestType > OpcUa_SecureConnection_Renew) {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_OpenSecureChannelRequest* request = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_EncodeableObject_Create(&OpcUa_OpenSecureChannelRequest_EncodeableType,
                                                            reinterpret_cast<OpcUa_Void**>(&request));
    if (OpcUa_IsBad(status)) {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_ByteString thumbprint;
    OpcUa_ByteString_Initialize(&thumbprint);
    OpcUa_OutputStream* transport = OpcUa_Null;
    OpcUa_OutputStream* stream = OpcUa_Null;
    OpcUa_UInt32 timeout = 0;

    lock(sc);
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    if (uRequestType == OpcUa_SecureConnection_Issue) {
        if (sc->State != OpcUa_SecureConnectionState_Connecting) {
            status = OpcUa_BadInvalidState;
        }
        if (OpcUa_IsGood(status)) {
            sc->State = OpcUa_SecureConnectionState_Opening;
            /* a new channel per connect: nothing of an earlier one survives */
            OpcUa_TcpSecureChannel_Delete(&sc->SecureChannel);
            status = OpcUa_TcpSecureChannel_Create(&sc->SecureChannel);
            channel = sc->SecureChannel;
        }
        if (OpcUa_IsGood(status)) {
            auto* provider = static_cast<OpcUa_CryptoProvider*>(OpcUa_Memory_Alloc(sizeof(OpcUa_CryptoProvider)));
            if (provider == OpcUa_Null) {
                status = OpcUa_BadOutOfMemory;
            } else {
                memset(provider, 0, sizeof(*provider));
                status = OpcUa_CryptoProvider_Create(
                    const_cast<OpcUa_StringA>(OpcUa_String_GetRawString(sc->SecurityPolicyUri)), provider);
                // Until it is stored in the channel the provider belongs to this function, so a
                // failed creation is undone here; once stored, it is left to the channel.
                if (OpcUa_IsBad(status)) {
                    OpcUa_CryptoProvider_Delete(provider);
                    OpcUa_Memory_Free(provider);
                } else {
                    channel->CurrentCryptoProvider = provider;
                }
            }
        }
        if (OpcUa_IsGood(status)) {
            channel->SecureChannelId = 0;
            channel->MessageSecurityMode = sc->MessageSecurityMode;
            // The channel is tied to this secure connection, not to the transport connection
            // beneath it; Open and Renew are passed the same pointer.
            channel->TransportConnection = sc->Generic;
        }
    } else {
        if (sc->State != OpcUa_SecureConnectionState_Connected || channel == OpcUa_Null) {
            status = OpcUa_BadInvalidState;
        }
        // A renewal waits at most half the requested lifetime: 3600000 ms gives 1800000 ms. The
        // Issue keeps a timeout of 0, which CheckTimeouts does not expire; it ends with its answer
        // or with the failure of the connection.
        timeout = sc->RequestedLifetime / 2;
    }
    OpcUa_UInt32 opnMode = OpcUa_SecureChannel_Mode_None;
    OpcUa_CryptoProvider* provider = channel != OpcUa_Null ? channel->CurrentCryptoProvider : OpcUa_Null;
    if (OpcUa_IsGood(status) && sc->MessageSecurityMode != OpcUa_SecureChannel_Mode_None) {
        opnMode = OpcUa_SecureChannel_Mode_SignAndEncrypt;
        if (sc->ServerCertificate == OpcUa_Null || sc->ServerCertificate->Length <= 0) {
            status = OpcUa_BadCertificateInvalid;
        }
        if (OpcUa_IsGood(status)) {
            // Called twice: without a buffer it gives the thumbprint's length, then it fills the
            // buffer allocated for that length. A length of zero or less stops the OPN, as the
            // server could not tell which of its certificates was meant.
            status = OpcUa_Crypto_GetCertificateThumbprint(provider, sc->ServerCertificate, &thumbprint);
        }
        if (OpcUa_IsGood(status) && thumbprint.Length <= 0) {
            status = OpcUa_Bad;
        }
        if (OpcUa_IsGood(status)) {
            thumbprint.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(thumbprint.Length)));
            status = thumbprint.Data == OpcUa_Null
                         ? OpcUa_BadOutOfMemory
                         : OpcUa_Crypto_GetCertificateThumbprint(provider, sc->ServerCertificate, &thumbprint);
        }
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Connection_BeginSendRequest(sc->TransportConnection, &transport);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_CreateOpenSecureChannelOutput(
            transport, channel, sc->NextRequestId, sc->SecurityPolicyUri, opnMode, provider, sc->ClientCertificate,
            sc->ClientPrivateKey, sc->ServerCertificate, opnMode == OpcUa_SecureChannel_Mode_None ? OpcUa_Null : &thumbprint,
            &stream);
        if (OpcUa_IsGood(status)) {
            nextRequestId(sc);
        }
    }
    if (OpcUa_IsGood(status)) {
        switch (sc->MessageSecurityMode) {
        case OpcUa_SecureChannel_Mode_None:
            break;
        case OpcUa_SecureChannel_Mode_Sign:
        case OpcUa_SecureChannel_Mode_SignAndEncrypt: {
            OpcUa_Key nonce;
            OpcUa_Key_Initialize(&nonce);
            // The length is asked for first, as for the thumbprint, then the random bytes are
            // made. Each OPN gets a fresh nonce, from which the new token's keys are derived
            // together with the server's.
            status = OpcUa_Crypto_GenerateKey(provider, -1, &nonce);
            if (OpcUa_IsGood(status) && nonce.Key.Length <= 0) {
                status = OpcUa_Bad;
            }
            if (OpcUa_IsGood(status)) {
                nonce.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(nonce.Key.Length)));
                status = nonce.Key.Data == OpcUa_Null ? OpcUa_BadOutOfMemory
                                                      : OpcUa_Crypto_GenerateKey(provider, nonce.Key.Length, &nonce);
                // Handed over even if making the bytes failed, so that freeing the request also
                // frees the buffer.
                request->ClientNonce = nonce.Key; /* the request owns the bytes */
            }
            break;
        }
        default:
            status = OpcUa_BadInvalidArgument;
            break;
        }
    }
    if (OpcUa_IsGood(status)) {
        request->RequestHeader.Timestamp = OpcUa_DateTime_UtcNow();
        request->ClientProtocolVersion = 0;
        request->RequestType = uRequestType == OpcUa_SecureConnection_Issue ? OpcUa_SecurityTokenRequestType_Issue
                                                                            : OpcUa_SecurityTokenRequestType_Renew;
        request->SecurityMode = static_cast<OpcUa_MessageSecurityMode>(sc->MessageSecurityMode);
        request->RequestedLifetime = sc->RequestedLifetime;
        status = encodeMessage(sc, stream, request, &OpcUa_OpenSecureChannelRequest_EncodeableType, false);
    }
    OpcUa_ByteString_Clear(&thumbprint);
    if (OpcUa_IsBad(status)) {
        // The mutex is let go before the streams are dropped. No entry is in the list yet, so the
        // request and both streams are still this function's to free.
        unlock(sc);
        OpcUa_SecureStream_Delete(&stream);
        if (transport != OpcUa_Null) {
            OpcUa_Connection_AbortSendRequest(sc->TransportConnection, status, OpcUa_Null, &transport);
            OpcUa_Stream_Delete(&transport);
        }
        freeOpnRequest(&request);
        return status;
    }
    OpcUa_SecureStream* s = static_cast<OpcUa_SecureStream*>(stream->Handle);
    // Copied now, since finishMessage deletes the stream. The entry goes into the list before the
    // chunk is sent: an answer can arrive before finishMessage returns, and it must find its
    // request.
    const OpcUa_UInt32 requestId = s->RequestId;
    status = addRequest(sc, OpcUa_SecureConnection_Kind_Opn, requestId, timeout, onOpenSecureChannelResponse, request);
    unlock(sc);
    if (OpcUa_IsBad(status)) {
        OpcUa_SecureStream_Delete(&stream);
        OpcUa_Connection_AbortSendRequest(sc->TransportConnection, status, OpcUa_Null, &transport);
        OpcUa_Stream_Delete(&transport);
        freeOpnRequest(&request);
        return status;
    }
    status = finishMessage(sc, &stream, timeout);
    if (OpcUa_IsBad(status)) {
        // If the entry is gone, another thread has completed the OPN and freed the request with
        // it, so neither may be touched and the outcome has already been told. If it is still
        // there, this call owns both again.
        OpcUa_SecureRequest* entry = takeRequest(sc, true, requestId, OpcUa_SecureConnection_Kind_Opn);
        if (entry == OpcUa_Null) {
            return OpcUa_Good; /* already completed */
        }
        freeOpnRequest(&request);
        OpcUa_Memory_Free(entry);
        return status;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_SecureConnection_Disconnect(OpcUa_Connection* pConnection, OpcUa_Boolean bNotify)
{
    OpcUa_SecureConnection* sc = ownSlot(pConnection, &OpcUa_Connection::Disconnect, OpcUa_SecureConnection_Disconnect);
    if (sc == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    switch (sc->State) {
    case OpcUa_SecureConnectionState_Connecting:
    case OpcUa_SecureConnectionState_Opening:
        // No token has been agreed on yet, so there is no channel to close with a CLO: the
        // transport is cut and the waiting OPN completes with BadDisconnect.
        goDisconnected(sc);
        OpcUa_Connection_Disconnect(sc->TransportConnection, OpcUa_False);
        if (bNotify) {
            report(sc, OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
        }
        /* the Issue OPN can no longer be answered */
        completeAll(sc, OpcUa_BadDisconnect);
        unlock(sc);
        return OpcUa_Good;
    case OpcUa_SecureConnectionState_Connected:
        break;
    default:
        if (bNotify) {
            report(sc, OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
        }
        unlock(sc);
        return OpcUa_BadInvalidState;
    }

    // New requests are refused from now on, as BeginSendRequest wants Connected. EndSendRequest
    // and the response path still accept this state, so messages already begun and answers on
    // their way can finish while the CLO goes out.
    sc->State = OpcUa_SecureConnectionState_Disconnecting;
    doomRenewTimer(sc);
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    OpcUa_CloseSecureChannelRequest* request = OpcUa_Null;
    OpcUa_OutputStream* transport = OpcUa_Null;
    OpcUa_OutputStream* stream = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_EncodeableObject_Create(&OpcUa_CloseSecureChannelRequest_EncodeableType,
                                                            reinterpret_cast<OpcUa_Void**>(&request));
    if (OpcUa_IsGood(status) && !OpcUa_SecureChannel_IsOpen(channel)) {
        status = OpcUa_BadSecureChannelClosed;
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_Connection_BeginSendRequest(sc->TransportConnection, &transport);
    }
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_CreateOutput(transport, OpcUa_SecureStream_MessageType_Clo, sc->NextRequestId,
                                                 channel, &stream);
        if (OpcUa_IsGood(status)) {
            nextRequestId(sc);
        }
    }
    if (OpcUa_IsGood(status)) {
        request->RequestHeader.Timestamp = OpcUa_DateTime_UtcNow();
        status = encodeMessage(sc, stream, request, &OpcUa_CloseSecureChannelRequest_EncodeableType, true);
    }
    unlock(sc);
    if (OpcUa_IsGood(status)) {
        /* no answer is awaited: no pending entry, no timeout */
        status = finishMessage(sc, &stream, 0);
        /* The server closes the connection as soon as it has the CLO; when
         * that close overtakes the end of our send, the channel is closed as
         * asked all the same. */
        if (status == OpcUa_BadConnectionClosed) {
            status = OpcUa_Good;
        }
    } else {
        OpcUa_SecureStream_Delete(&stream);
        if (transport != OpcUa_Null) {
            OpcUa_Connection_AbortSendRequest(sc->TransportConnection, status, OpcUa_Null, &transport);
            OpcUa_Stream_Delete(&transport);
        }
    }
    OpcUa_EncodeableObject_Delete(&OpcUa_CloseSecureChannelRequest_EncodeableType,
                                  reinterpret_cast<OpcUa_Void**>(&request));

    bool blocked = false;
    if (OpcUa_IsGood(status) && channel != OpcUa_Null) {
        channel->LockWriteMutex(channel);
        // When chunks still wait in the transport the CLO may be among them, and cutting the
        // connection now would lose it. The close is then left to the transport's Disconnected
        // event.
        blocked = channel->OutputBlocked != OpcUa_False;
        channel->UnlockWriteMutex(channel);
    }
    lock(sc);
    // The state is checked again because the mutex was free during the send: the server's close
    // may have been handled meanwhile, with its report and completions, and both must not happen
    // twice.
    if (!blocked && sc->State == OpcUa_SecureConnectionState_Disconnecting) {
        goDisconnected(sc);
        OpcUa_Connection_Disconnect(sc->TransportConnection, OpcUa_False);
        if (bNotify) {
            report(sc, OpcUa_ConnectionEvent_Disconnected, OpcUa_Good);
        }
        completeAll(sc, OpcUa_BadDisconnect);
    }
    unlock(sc);
    return status;
}

// Gives out the stream for one request. The caller encodes into it and hands it to EndSendRequest
// or AbortSendRequest. The pending entry is made only in EndSendRequest, so a request still being
// encoded has no running timeout.
OpcUa_StatusCode OpcUa_SecureConnection_BeginSendRequest(OpcUa_Connection* pConnection,
                                                         OpcUa_OutputStream** ppOutputStream)
{
    OpcUa_SecureConnection* sc =
        ownSlot(pConnection, &OpcUa_Connection::BeginSendRequest, OpcUa_SecureConnection_BeginSendRequest);
    if (sc == OpcUa_Null || ppOutputStream == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppOutputStream = OpcUa_Null;
    lock(sc);
    OpcUa_SecureChannel* channel = sc->SecureChannel;
    if (channel == OpcUa_Null) {
        unlock(sc);
        return OpcUa_BadInvalidArgument;
    }
    if (sc->State != OpcUa_SecureConnectionState_Connected || !OpcUa_SecureChannel_IsOpen(channel)) {
        unlock(sc);
        return OpcUa_BadInvalidState;
    }
    if (queueAtBound(sc, channel)) {
        /* refused before anything of it is written: the channel's sequence
         * stays whole, and the connection stays for its timeouts to judge */
        unlock(sc);
        return OpcUa_BadResourceUnavailable;
    }
    OpcUa_OutputStream* transport = OpcUa_Null;
    OpcUa_StatusCode status = OpcUa_Connection_BeginSendRequest(sc->TransportConnection, &transport);
    if (OpcUa_IsGood(status)) {
        status = OpcUa_SecureStream_CreateOutput(transport, OpcUa_SecureStream_MessageType_Msg, sc->NextRequestId,
                                                 channel, ppOutputStream);
        if (OpcUa_IsGood(status)) {
            nextRequestId(sc);
        } else {
            // Without a secure stream nobody else owns the transport stream, so it is aborted and
            // deleted here. On success it belongs to the secure stream until finishMessage or
            // AbortSendRequest takes it off again.
            OpcUa_Connection_AbortSendRequest(sc->TransportConnection, status, OpcUa_Null, &transport);
            OpcUa_Stream_Delete(&transport);
        }
    }
    unlock(sc);
    return masked(status);
}

OpcUa_StatusCode OpcUa_SecureConnection_EndSendRequest(OpcUa_Connection* pConnection,
                                                       OpcUa_OutputStream** ppOutputStream, OpcUa_UInt32 uTimeout,
                                                       OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                       OpcUa_Void* pCallbackData)
{
    OpcUa_SecureConnection* sc =
        ownSlot(pConnection, &OpcUa_Connection::EndSendRequest, OpcUa_SecureConnection_EndSendRequest);
    OpcUa_SecureStream* s = secureStreamOf(ppOutputStream);
    if (sc == OpcUa_Null || s == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    // Disconnecting is accepted so that a request begun before the close can still be finished. On
    // this return, and when the entry cannot be added, the stream has not been touched and remains
    // the caller's to abort.
    if (sc->State != OpcUa_SecureConnectionState_Connected && sc->State != OpcUa_SecureConnectionState_Disconnecting) {
        unlock(sc);
        return OpcUa_BadInvalidState;
    }
    const OpcUa_UInt32 requestId = s->RequestId;
    // Without a callback no entry is made, and an answer to the request would be dropped as not
    // pending. With one, the entry is in the list before the last chunk leaves, as a fast answer
    // may arrive before this call returns.
    if (pfnCallback != OpcUa_Null) {
        const OpcUa_StatusCode added =
            addRequest(sc, OpcUa_SecureConnection_Kind_Msg, requestId, uTimeout, pfnCallback, pCallbackData);
        if (OpcUa_IsBad(added)) {
            unlock(sc);
            return added;
        }
    }
    unlock(sc);
    const OpcUa_StatusCode status = finishMessage(sc, ppOutputStream, uTimeout);
    if (OpcUa_IsBad(status) && pfnCallback != OpcUa_Null) {
        // The caller must learn of one outcome only. If the entry is still in the list, it is
        // removed and the bad status returned without a callback. If it is gone, the callback has
        // told the failure already, so this call reports Good.
        OpcUa_SecureRequest* entry = takeRequest(sc, true, requestId, OpcUa_SecureConnection_Kind_Msg);
        if (entry == OpcUa_Null) {
            return OpcUa_Good; /* its callback has run */
        }
        OpcUa_Memory_Free(entry);
    }
    return masked(status);
}

OpcUa_StatusCode OpcUa_SecureConnection_AbortSendRequest(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus,
                                                         OpcUa_String* pReason, OpcUa_OutputStream** ppOutputStream)
{
    OpcUa_SecureConnection* sc =
        ownSlot(pConnection, &OpcUa_Connection::AbortSendRequest, OpcUa_SecureConnection_AbortSendRequest);
    OpcUa_SecureStream* s = secureStreamOf(ppOutputStream);
    if (sc == OpcUa_Null || s == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    // An abort chunk is needed only when the server already holds part of the message. With no
    // chunk sent the message is simply dropped, and once the stream is closed its last chunk has
    // gone and nothing is left to take back.
    const bool send = !s->Closed && s->ChunksSent > 0 && s->Buffers != OpcUa_Null;
    unlock(sc);
    OpcUa_StatusCode status = OpcUa_Good;
    OpcUa_String reason;
    OpcUa_String_Initialize(&reason);
    if (pReason != OpcUa_Null && !OpcUa_String_IsNull(pReason)) {
        OpcUa_String_StrnCpy(&reason, pReason, 0xFFFFFFFFu);
    } else if (send) {
        OpcUa_String_AttachCopy(&reason, "Error");
    }
    OpcUa_SecureChannel* channel = s->SecureChannel;
    if (send) {
        OpcUa_Buffer* buffer = &s->Buffers[0];
        // Goes back to just behind the headers, which drops the body bytes not yet sent. The chunk
        // is then reused for the abort, whose body is the status code followed by the reason.
        buffer->EndOfData = s->HeaderSize;
        buffer->Position = s->HeaderSize;
        // Byte 3 of a message header is the chunk type: 'C' for one in the middle, 'F' for the
        // last and 'A' for an abort.
        buffer->Data[3] = 'A';
        status = OpcUa_UInt32_BinaryEncode(uStatus, *ppOutputStream);
        if (OpcUa_IsGood(status)) {
            status = OpcUa_String_BinaryEncode(&reason, *ppOutputStream);
        }
        // Closed even when encoding failed, because an earlier chunk took the channel's write
        // mutex and the stream holds it until its last chunk; left open, it would block every
        // other sender. The first error is the one returned.
        const OpcUa_StatusCode closed = OpcUa_Stream_Close(*ppOutputStream);
        if (OpcUa_IsGood(status)) {
            status = closed;
        }
    }
    OpcUa_OutputStream* transport = s->TransportStream;
    s->TransportStream = OpcUa_Null;
    OpcUa_SecureStream_Delete(ppOutputStream);
    flushQueued(sc, channel);
    if (transport != OpcUa_Null) {
        OpcUa_Connection_AbortSendRequest(sc->TransportConnection, uStatus, &reason, &transport);
        OpcUa_Stream_Delete(&transport);
    }
    OpcUa_String_Clear(&reason);
    return masked(status);
}

OpcUa_Void OpcUa_SecureConnection_Delete(OpcUa_Connection** ppConnection)
{
    if (ppConnection == OpcUa_Null) {
        return;
    }
    OpcUa_SecureConnection* sc = secOf(*ppConnection);
    if (sc == OpcUa_Null) {
        return;
    }
    /* the watchdog goes first: its kill callback completes what is pending
     * with BadDisconnect, and no timer callback runs afterwards */
    OpcUa_Timer_Delete(&sc->WatchdogTimer);
    // Taken directly and not through lock(), whose unlock() would act on the doomed and wanted
    // timers itself. The three timers move to locals here and are deleted after the mutex is free,
    // since their callbacks take it.
    OpcUa_Mutex_Lock(sc->Mutex);
    OpcUa_Timer renew = sc->RenewTimer;
    OpcUa_Timer doomed = locksOf(sc)->DoomedTimer;
    OpcUa_Timer spare = locksOf(sc)->SpareTimer;
    sc->RenewTimer = OpcUa_Null;
    locksOf(sc)->DoomedTimer = OpcUa_Null;
    locksOf(sc)->SpareTimer = OpcUa_Null;
    locksOf(sc)->TimerWanted = 0;
    OpcUa_Mutex_Unlock(sc->Mutex);
    OpcUa_Timer_Delete(&renew);
    OpcUa_Timer_Delete(&doomed);
    OpcUa_Timer_Delete(&spare);

    // Catches requests added after the watchdog's kill callback emptied the list. It runs while
    // the sanity value is still valid, because an OPN's callback looks the connection up again.
    completeAll(sc, OpcUa_BadOperationAbandoned);
    OpcUa_Mutex_Lock(sc->Mutex);
    // From here on secOf and ownSlot no longer recognise the connection. The private key record is
    // freed without clearing its bytes, which belong to the caller.
    sc->SanityCheck = 0;
    OpcUa_Memory_Free(sc->ClientPrivateKey);
    sc->ClientPrivateKey = OpcUa_Null;
    OpcUa_String_Delete(&sc->Url);
    if (sc->PkiProvider != OpcUa_Null) {
        OpcUa_PKIProvider_Delete(sc->PkiProvider);
        OpcUa_Memory_Free(sc->PkiProvider);
        sc->PkiProvider = OpcUa_Null;
    }
    OpcUa_String_Delete(&sc->SecurityPolicyUri);
    OpcUa_TcpSecureChannel_Delete(&sc->SecureChannel);
    OpcUa_Mutex_Unlock(sc->Mutex);
    OpcUa_List_Delete(&sc->PendingRequests);
    OpcUa_Mutex_Delete(&sc->Mutex);
    // The generic connection and the record are separate blocks. The record goes last, as the
    // pointers to the list, the mutex and the generic connection are read from it.
    OpcUa_Memory_Free(sc->Generic);
    OpcUa_Memory_Free(reinterpret_cast<Record*>(sc));
    *ppConnection = OpcUa_Null;
}

// Gives 0 while the OPN is unanswered, as the id is set only from the server's answer; before the
// first OPN there is no channel and the call fails.
OpcUa_StatusCode OpcUa_SecureConnection_GetChannelId(OpcUa_Connection* pConnection, OpcUa_UInt32* puChannelId)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || puChannelId == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    const OpcUa_StatusCode status = sc->SecureChannel != OpcUa_Null ? OpcUa_Good : OpcUa_BadInvalidArgument;
    if (OpcUa_IsGood(status)) {
        *puChannelId = sc->SecureChannel->SecureChannelId;
    }
    unlock(sc);
    return status;
}

OpcUa_StatusCode OpcUa_SecureConnection_GetCurrentTokenId(OpcUa_Connection* pConnection, OpcUa_UInt32* puTokenId)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || puTokenId == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    const OpcUa_StatusCode status = sc->SecureChannel != OpcUa_Null ? OpcUa_Good : OpcUa_BadInvalidArgument;
    if (OpcUa_IsGood(status)) {
        *puTokenId = sc->SecureChannel->CurrentToken.TokenId;
    }
    unlock(sc);
    return status;
}

// Hands out a pointer into the channel, not a copy. It is good only as long as that channel: the
// next Issue OPN and Delete both free it, and a renewal changes the current token.
OpcUa_StatusCode OpcUa_SecureConnection_GetSecurityToken(OpcUa_Connection* pConnection,
                                                         OpcUa_ChannelSecurityToken** ppToken)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || ppToken == OpcUa_Null || sc->SecureChannel == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppToken = &sc->SecureChannel->CurrentToken;
    return OpcUa_Good;
}

// The entry passes to the caller, who has to free it; its callback is not run. An unknown id gives
// Good with a null entry, so the pointer must be checked as well as the status.
OpcUa_StatusCode OpcUa_SecureConnection_RemoveSecureRequestById(OpcUa_Connection* pConnection, OpcUa_UInt32 uRequestId,
                                                                OpcUa_SecureRequest** ppEntry)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || ppEntry == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppEntry = takeRequest(sc, true, uRequestId, 0);
    return OpcUa_Good;
}

// Takes the first entry of the given kind in list order, and a kind of 0 matches any entry.
// Ownership passes to the caller as in the removal by id.
OpcUa_StatusCode OpcUa_SecureConnection_RemoveSecureRequestByType(OpcUa_Connection* pConnection,
                                                                  OpcUa_UInt32 uMessageKind,
                                                                  OpcUa_SecureRequest** ppEntry)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null || ppEntry == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    *ppEntry = takeRequest(sc, false, 0, uMessageKind);
    return OpcUa_Good;
}

// Empties the list with the given status and leaves the state and the channel as they are. It
// takes no connection mutex, so the timer's kill callback can use it.
OpcUa_StatusCode OpcUa_SecureConnection_CompletePendingRequests(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    completeAll(sc, uStatus);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_SecureConnection_CheckTimeouts(OpcUa_Connection* pConnection, OpcUa_UInt32 uNow)
{
    OpcUa_SecureConnection* sc = secOf(pConnection);
    if (sc == OpcUa_Null) {
        return;
    }
    /* The server's previous token stops securing responses once its lifetime
     * and grace ran out. The connection mutex keeps the channel; taken
     * without lock(), whose outermost unlock may make or delete a timer
     * (which this watchdog callback, under the timer table's lock, must
     * not), and left before the list's mutex. */
    OpcUa_Mutex_Lock(sc->Mutex);
    if (sc->SecureChannel != OpcUa_Null) {
        OpcUa_TcpSecureChannel_AgePreviousToken(sc->SecureChannel, uNow);
    }
    OpcUa_Mutex_Unlock(sc->Mutex);
    std::vector<OpcUa_SecureRequest*> expired;
    OpcUa_List_Enter(sc->PendingRequests);
    OpcUa_List_ResetCurrent(sc->PendingRequests);
    auto* e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetCurrentElement(sc->PendingRequests));
    while (e != OpcUa_Null) {
        /* uNow is read before the walk, and a sender may stamp its request
         * in between (the channel's mutex above can be waited for): a stamp
         * ahead of uNow is a request just sent, not one 2^32 ms old. */
        const OpcUa_UInt32 elapsed = uNow - e->SentAt;
        if (e->Timeout != 0 && e->Timeout != 0xFFFFFFFFu && elapsed <= 0x7FFFFFFFu && elapsed >= e->Timeout) {
            expired.push_back(e);
            /* the cursor moves to the next element */
            OpcUa_List_DeleteCurrentElement(sc->PendingRequests);
            e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetCurrentElement(sc->PendingRequests));
        } else {
            e = static_cast<OpcUa_SecureRequest*>(OpcUa_List_GetNextElement(sc->PendingRequests));
        }
    }
    OpcUa_List_Leave(sc->PendingRequests);
    // Run after the list's lock is let go, so a callback may add or remove requests. The entries
    // are out of the list already, and an answer that arrives now is dropped as not pending.
    for (OpcUa_SecureRequest* entry : expired) {
        completeRequest(entry, OpcUa_BadTimeout, OpcUa_Null);
    }
}

OpcUa_StatusCode OpcUa_SecureConnection_WatchdogTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                              OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    OpcUa_SecureConnection_CheckTimeouts(static_cast<OpcUa_Connection*>(pvCallbackData), OpcUa_GetTickCount());
    return OpcUa_Good;
}

// Runs when Delete removes the watchdog timer. With the watchdog gone nothing would time the
// requests out any more, so all that are pending end here.
OpcUa_StatusCode OpcUa_SecureConnection_WatchdogTimerKillCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                                  OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    return OpcUa_SecureConnection_CompletePendingRequests(static_cast<OpcUa_Connection*>(pvCallbackData),
                                                          OpcUa_BadDisconnect);
}

OpcUa_StatusCode OpcUa_SecureConnection_RenewTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                           OpcUa_UInt32 msecElapsed)
{
    (void)hTimer;
    (void)msecElapsed;
    OpcUa_SecureConnection* sc = secOf(static_cast<OpcUa_Connection*>(pvCallbackData));
    if (sc == OpcUa_Null) {
        return OpcUa_BadInvalidArgument;
    }
    lock(sc);
    // A tick is skipped while a renewal is still under way, so at most one renewal OPN is pending.
    // The timer goes on running, and its next tick looks again.
    if (sc->State != OpcUa_SecureConnectionState_Connected || sc->Renewing) {
        unlock(sc);
        return OpcUa_Good;
    }
    // Set under the mutex before the OPN leaves, because the answer's channel id is checked only
    // while this flag is set. The mutex is then let go, as sending takes the write mutex.
    sc->Renewing = OpcUa_True;
    unlock(sc);
    const OpcUa_StatusCode status =
        OpcUa_SecureConnection_SendOpenSecureChannelRequest(sc->Generic, OpcUa_SecureConnection_Renew);
    if (OpcUa_IsBad(status)) {
        // The flag is cleared so that the next tick can try again. The failure is reported only
        // while the connection is open; if it closed during the send, that close has been reported
        // on its own path.
        lock(sc);
        sc->Renewing = OpcUa_False;
        if (sc->State == OpcUa_SecureConnectionState_Connected) {
            NALTO_LOG(Error, Stack, "secure connection: sending the token renewal failed (" << OpcUa_StatusCode_Text(status) << ")");
            report(sc, OpcUa_ConnectionEvent_Connected, status);
        }
        unlock(sc);
    }
    return OpcUa_Good;
}

// Nothing to release: the callback data is the connection itself, which Delete frees after the
// timers are gone.
OpcUa_StatusCode OpcUa_SecureConnection_RenewTimerKillCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer,
                                                               OpcUa_UInt32 msecElapsed)
{
    (void)pvCallbackData;
    (void)hTimer;
    (void)msecElapsed;
    return OpcUa_Good;
}

OPCUA_END_EXTERN_C
