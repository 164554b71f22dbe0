#include "opcua_p_socketmanager.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "nalto_peerrecordgate.h"
#include "opcua_p_datetime.h"
#include "opcua_p_memory.h"
#include "opcua_p_utilities.h"

namespace {

typedef OpcUa_InternalSocket Socket;
typedef OpcUa_InternalSocketManager Manager;

const OpcUa_UInt32 kNoTimeLimit = 0xFFFFFFFFU;
/* A loop of more than one socket wakes at least this often, so a mask
 * changed without a signal takes effect within a second. */
const OpcUa_UInt32 kMaxLoopWait = 1000;
/* A connection thread's private manager: signal slot and connection. */
const OpcUa_UInt32 kConnectionManagerSlots = 2;
/* The longest wait of a polling loop of one socket (a connection thread's,
 * a client's) when its socket owes it nothing sooner (see SocketDueWithin).
 * Such a loop needs no wake-up of its own to see a change: whatever another
 * thread changes wakes it through its signal slot (a write left over, read
 * events asked for again, a close, a new mask). With a thread per
 * connection, a second at most would wake every idle connection's thread
 * once a second: 5,000 wake-ups a second at 5,000 sessions. */
const OpcUa_UInt32 kIdleConnectionWait = 60000;
const OpcUa_UInt32 kSignalReadSize = 32;

/* Readiness of a slot in the current cycle. */
const OpcUa_Byte kReadyRead = 1;
const OpcUa_Byte kReadyWrite = 2;
const OpcUa_Byte kReadyException = 4;
const OpcUa_Byte kReadyAny = kReadyRead | kReadyWrite | kReadyException;
/* In a slot's readiness: queued for a visit of the next cycle. */
const OpcUa_Byte kVisitQueued = 0x80;
/* In a socket's uintWatched: in the readiness set. */
const OpcUa_UInt32 kInReadinessSet = 0x80000000U;
/* The most events one wait of a readiness set reports; the rest stay
 * ready for the next. */
const OpcUa_UInt32 kReadyEventsPerWait = 256;

OpcUa_StatusCode PlainRead(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                           OpcUa_UInt32* pBytesRead);
OpcUa_Int32 PlainWrite(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize, OpcUa_Boolean bBlock);
OpcUa_StatusCode PlainClose(OpcUa_Socket hSocket);
OpcUa_StatusCode PlainGetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                  OpcUa_UInt32 uiPeerInfoBufferSize);
OpcUa_StatusCode PlainGetLastError(OpcUa_Socket hSocket);
OpcUa_StatusCode PlainSetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData);

OpcUa_SocketServiceTable g_PlainSocketServiceTable = {
    PlainRead, PlainWrite, PlainClose, PlainGetPeerInfo, PlainGetLastError, PlainSetUserData,
};

/* A slot that never belonged to a manager has nothing to lock. */
void Lock(Manager* pManager)
{
    if (pManager != OpcUa_Null)
    {
        OpcUa_P_Mutex_LockImp(pManager->hMutex);
    }
}

void Unlock(Manager* pManager)
{
    if (pManager != OpcUa_Null)
    {
        OpcUa_P_Mutex_UnlockImp(pManager->hMutex);
    }
}

bool IsLive(const Socket* pSocket)
{
    return pSocket->bInUse && !pSocket->bNotReady;
}

/* The first free slot from 1 (from 0 when asked, for the signal socket),
 * claimed: in use but not ready, everything else empty. Null when full. */
Socket* FindFreeSocket(Manager* pManager, bool bIncludeSlotZero)
{
    Socket* pFound = OpcUa_Null;
    Lock(pManager);
    for (OpcUa_UInt32 i = bIncludeSlotZero ? 0 : 1; i < pManager->uintMaxSockets; ++i)
    {
        Socket* pSocket = &pManager->pSockets[i];
        if (!pSocket->bInUse)
        {
            pSocket->bNotReady = 1;
            pSocket->bInUse = 1;
            pSocket->Flags = 0;
            pSocket->uintTimeout = 0;
            pSocket->uintLastActivity = OpcUa_P_GetTickCount();
            pSocket->pManager = pManager;
            pSocket->pfnEventCallback = OpcUa_Null;
            pSocket->pvUserData = OpcUa_Null;
            pSocket->rawSocket = OPCUA_P_SOCKET_INVALID;
            pSocket->usPort = 0;
            pSocket->uintAcceptsInDelivery = 0;
            pFound = pSocket;
            break;
        }
    }
    Unlock(pManager);
    return pFound;
}

/* Bytes read ahead and not yet taken. */
OpcUa_UInt32 ReadAheadHeld(const Socket* pSocket)
{
    return pSocket->pReadAhead != OpcUa_Null ? pSocket->uintReadAheadEnd - pSocket->uintReadAheadStart : 0;
}

void DropReadAhead(Socket* pSocket)
{
    if (pSocket->pReadAhead != OpcUa_Null)
    {
        OpcUa_P_Memory_Free(pSocket->pReadAhead);
        pSocket->pReadAhead = OpcUa_Null;
    }
    pSocket->uintReadAheadStart = 0;
    pSocket->uintReadAheadEnd = 0;
    pSocket->uintReadAheadSize = 0;
    pSocket->uintReadAheadWanted = 0;
}

/* The read-ahead size a refill wants for a read of nBufferSize bytes: the
 * larger of the size a full receive asked for and the read's own size
 * rounded up to a power of two, at least OPCUA_P_SOCKET_READ_AHEAD_FIRST and
 * at most OPCUA_P_SOCKET_READ_AHEAD. */
OpcUa_UInt32 ReadAheadSizeFor(const Socket* pSocket, OpcUa_UInt32 nBufferSize)
{
    OpcUa_UInt32 uSize = OPCUA_P_SOCKET_READ_AHEAD_FIRST;
    while (uSize < nBufferSize && uSize < OPCUA_P_SOCKET_READ_AHEAD)
    {
        uSize *= 2;
    }
    if (pSocket->uintReadAheadWanted > uSize)
    {
        uSize = pSocket->uintReadAheadWanted;
    }
    if (pSocket->uintReadAheadSize > uSize)
    {
        uSize = pSocket->uintReadAheadSize;
    }
    return uSize < OPCUA_P_SOCKET_READ_AHEAD ? uSize : OPCUA_P_SOCKET_READ_AHEAD;
}

/* A read-ahead buffer of at least the size ReadAheadSizeFor names; the one
 * held while it is large enough (it holds no bytes here). Without memory for
 * a larger one the smaller one stays; false without any. */
bool ReadAheadRoom(Socket* pSocket, OpcUa_UInt32 nBufferSize)
{
    const OpcUa_UInt32 uSize = ReadAheadSizeFor(pSocket, nBufferSize);
    if (pSocket->pReadAhead != OpcUa_Null && pSocket->uintReadAheadSize >= uSize)
    {
        return true;
    }
    OpcUa_Byte* pLarger = (OpcUa_Byte*)OpcUa_P_Memory_Alloc(uSize);
    if (pLarger == OpcUa_Null)
    {
        return pSocket->pReadAhead != OpcUa_Null;
    }
    OpcUa_P_Memory_Free(pSocket->pReadAhead);
    pSocket->pReadAhead = pLarger;
    pSocket->uintReadAheadSize = uSize;
    pSocket->uintReadAheadWanted = 0;
    return true;
}

/* A socket's read-ahead buffer is kept from read to read while the socket is
 * busy, and given back once it holds nothing and the socket has had no event
 * for this long: the loop looks at every socket at least this often (the
 * sweep of a readiness set, each poll cycle otherwise; a loop of one socket
 * waits no longer than until its buffer is due), so the buffers held
 * are those of the sockets active within about the last two seconds, at most
 * one per slot. */
const OpcUa_UInt32 kReadAheadIdleMs = 1000;

/* On the loop's thread, with the manager's mutex. */
void DropIdleReadAhead(Socket* pSocket, OpcUa_UInt32 uNow)
{
    if (pSocket->pReadAhead != OpcUa_Null && ReadAheadHeld(pSocket) == 0 &&
        (OpcUa_UInt32)(uNow - pSocket->uintLastActivity) >= kReadAheadIdleMs)
    {
        DropReadAhead(pSocket);
    }
}

/* How soon, within uWait ms, the loop owes the socket a look of its own:
 * its empty read-ahead buffer given back once idle (DropIdleReadAhead), its
 * time-out event (TimedOut). On the loop's thread, with the mutex. */
OpcUa_UInt32 SocketDueWithin(const Socket* pSocket, OpcUa_UInt32 uNow, OpcUa_UInt32 uWait)
{
    OpcUa_UInt32 uSince = uNow - pSocket->uintLastActivity;
    if ((OpcUa_Int32)uSince < 0)
    {
        uSince = 0;
    }
    if (pSocket->pReadAhead != OpcUa_Null && ReadAheadHeld(pSocket) == 0)
    {
        const OpcUa_UInt32 uLeft = uSince >= kReadAheadIdleMs ? 0 : kReadAheadIdleMs - uSince;
        uWait = uLeft < uWait ? uLeft : uWait;
    }
    if (pSocket->uintTimeout != 0)
    {
        /* TimedOut counts a socket late once past its time-out */
        const OpcUa_UInt32 uLeft = uSince > pSocket->uintTimeout ? 0 : pSocket->uintTimeout - uSince + 1;
        uWait = uLeft < uWait ? uLeft : uWait;
    }
    return uWait;
}

/* Whether the loop owes the socket a read event without asking the system:
 * it wants to read and bytes it has not taken are held already. */
bool ReadableAhead(const Socket* pSocket)
{
    return (pSocket->Flags & OPCUA_SOCKET_READ_EVENT) != 0 && (pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) == 0 &&
           ReadAheadHeld(pSocket) != 0;
}

/* Back to free; the manager link stays so that a stale handle still finds
 * a mutex. An operation racing the close reads that link and the operation
 * table before it takes the mutex, so neither is written here (both are the
 * slot's for life): the other fields are reset one by one, never through a
 * wipe that would leave the link null, or the descriptor 0, for a moment. */
void ReleaseSlot(Socket* pSocket)
{
    Socket empty;
    OpcUa_Socket_Initialize(&empty);
    if (pSocket->pSocketServiceTable != empty.pSocketServiceTable)
    {
        pSocket->pSocketServiceTable = empty.pSocketServiceTable;
    }
    pSocket->rawSocket = empty.rawSocket;
    pSocket->pfnEventCallback = empty.pfnEventCallback;
    pSocket->pvUserData = empty.pvUserData;
    pSocket->usPort = empty.usPort;
    pSocket->bNotReady = empty.bNotReady;
    pSocket->bInUse = empty.bInUse;
    pSocket->Flags = empty.Flags;
    pSocket->uintTimeout = empty.uintTimeout;
    pSocket->uintLastActivity = empty.uintLastActivity;
    pSocket->uintAcceptPausedAt = empty.uintAcceptPausedAt;
    pSocket->uintAcceptsInDelivery = empty.uintAcceptsInDelivery;
    pSocket->uintWatched = empty.uintWatched;
    pSocket->uintAcceptCount = empty.uintAcceptCount;
    pSocket->uintAcceptOrder = empty.uintAcceptOrder;
    __atomic_store_n(&pSocket->pvOwnerRecord, empty.pvOwnerRecord, __ATOMIC_RELEASE);
    __atomic_store_n(&pSocket->uintCallbackState, empty.uintCallbackState, __ATOMIC_RELEASE);
    DropReadAhead(pSocket);
}

bool UsesReadinessSet(const Manager* pManager)
{
    return pManager != OpcUa_Null && pManager->iReadinessSet != OPCUA_P_SOCKET_INVALID;
}

/* What the loop asks the system to report for a live slot: as BuildWaitSet
 * asks poll (a resting listener is not read; exceptions only beside read or
 * write once a hang-up was seen). */
OpcUa_UInt32 WantedEvents(const Socket* pSocket)
{
    if (!IsLive(pSocket) || pSocket->rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return 0;
    }
    const OpcUa_UInt16 uFlags = pSocket->Flags;
    OpcUa_UInt32 events = 0;
    if ((uFlags & OPCUA_SOCKET_READ_EVENT) != 0 && (uFlags & OPCUA_SOCKET_ACCEPT_PAUSED) == 0)
    {
        events |= EPOLLIN;
    }
    if ((uFlags & (OPCUA_SOCKET_CONNECT_EVENT | OPCUA_SOCKET_WRITE_EVENT)) != 0)
    {
        events |= EPOLLOUT;
    }
    if ((uFlags & OPCUA_SOCKET_EXCEPT_EVENT) != 0 && (events != 0 || (uFlags & OPCUA_SOCKET_HANGUP_SEEN) == 0))
    {
        events |= EPOLLPRI;
    }
    return events;
}

/* Brings the readiness set's watch of the slot to what it wants. Without
 * bDropSurplus it only adds: an event that is no longer wanted (a read
 * event is wanted again as soon as the owner reads) is dropped only when
 * it is reported, so a request read in its event costs no call here. A
 * failed change is tried again by the next look at every socket. With the
 * manager's mutex. */
void Watch(Manager* pManager, Socket* pSocket, bool bDropSurplus)
{
    if (!UsesReadinessSet(pManager))
    {
        return;
    }
    const OpcUa_UInt32 wanted = WantedEvents(pSocket);
    const bool bInSet = (pSocket->uintWatched & kInReadinessSet) != 0;
    const OpcUa_UInt32 watched = pSocket->uintWatched & ~kInReadinessSet;
    const OpcUa_UInt32 target = bDropSurplus ? wanted : (wanted | watched);
    if ((bInSet && target == watched) || (!bInSet && target == 0))
    {
        return;
    }
    struct epoll_event event;
    memset(&event, 0, sizeof(event));
    event.events = target;
    event.data.u32 = (OpcUa_UInt32)(pSocket - pManager->pSockets);
    const int op = !bInSet ? EPOLL_CTL_ADD : (target == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD);
    if (epoll_ctl(pManager->iReadinessSet, op, pSocket->rawSocket, &event) == 0 || op == EPOLL_CTL_DEL)
    {
        pSocket->uintWatched = target == 0 ? 0 : (target | kInReadinessSet);
    }
}

/* Takes the socket out of the readiness set before its descriptor closes:
 * a copy of the descriptor elsewhere (a forked child's) would keep it in
 * the set, reporting for whatever socket takes the slot next. */
void Unwatch(Manager* pManager, Socket* pSocket)
{
    if (UsesReadinessSet(pManager) && (pSocket->uintWatched & kInReadinessSet) != 0)
    {
        struct epoll_event event;
        memset(&event, 0, sizeof(event));
        epoll_ctl(pManager->iReadinessSet, EPOLL_CTL_DEL, pSocket->rawSocket, &event);
        pSocket->uintWatched = 0;
    }
}

/* Queues the slot for a visit of the next cycle, once. With the manager's
 * mutex. */
void QueueVisit(Manager* pManager, OpcUa_UInt32 uSlot)
{
    if (!UsesReadinessSet(pManager) || (pManager->pReadiness[uSlot] & kVisitQueued) != 0 ||
        pManager->uintVisits >= pManager->uintMaxSockets)
    {
        return;
    }
    pManager->pReadiness[uSlot] |= kVisitQueued;
    pManager->pVisits[pManager->uintVisits++] = uSlot;
}

/* A listener whose accept events are still being delivered on connection
 * threads stays open, closed or not: those events carry its callback data,
 * which its owner may free once the listener's close event has come. The
 * connection thread that delivers the last of them wakes the loop. */
bool CloseHeldBack(const Socket* pSocket)
{
    return pSocket->uintAcceptsInDelivery != 0;
}

/* The socket whose callback the calling thread runs now (its loop's thread,
 * inside CallOwner), and whether a read within that callback asked for read
 * events again. A read or write of that socket from within its own callback
 * takes no manager mutex: while a loop's thread delivers an event, nothing
 * another thread may do changes what such a read or write touches:
 * - the slot stays in use and its descriptor open: only the loop's thread
 *   closes a descriptor and frees a slot (CloseNow, ReleaseSlot), and it is
 *   here; other threads' Close only marks the slot and shuts the connection
 *   down, which a read or write then meets as the system's answer;
 * - the read-ahead buffer, its two indexes and its sizes are written only by reads,
 *   which come from the callback (here) or take the mutex, which the
 *   callback's thread gave up, so every other user is serialised with the
 *   loop's thread by the mutex's hand-over around the callback; the loop's
 *   other users of it (ReadableAhead, the idle sweep, ReleaseSlot) run on
 *   this same thread;
 * - the flags, which other threads change (a write's wait for a write event,
 *   a close request, a new mask), are NOT touched: a read's renewal of read
 *   events is noted here and carried out by the loop when it takes the
 *   mutex back (after the callback, or after its next wait when the cycle
 *   ended in the callback: see EndCallbackWithoutMutex), as if the read had
 *   come at the callback's end; a mask set by another thread while the
 *   callback runs is ordered before it, which the mutex allowed as well, one
 *   set after the callback's end replaces it (OpcUa_Socket_SetEventMask);
 *   a write that leaves bytes over takes the mutex to ask for the write
 *   event.
 * Nested callbacks (a callback running another manager's loop) save and
 * restore it. */
struct CallbackOnThread
{
    Socket* pSocket;
    bool bReadRenewed;
};
thread_local CallbackOnThread t_callback = {OpcUa_Null, false};

bool InOwnCallback(const Socket* pSocket)
{
    return t_callback.pSocket == pSocket;
}

/* With the manager's mutex, by a thread that changed what the loop must look
 * at for the socket (a close request, a wait for a write event, read events
 * asked for again): true when the socket's callback is running, in which
 * case the change is noted for the loop, which then looks at the socket as
 * soon as the callback returns, before it waits; false when the loop may be
 * waiting already (or about to, without a look) and must be woken. The
 * loop's thread ends a callback by exchanging the whole word (see
 * EndCallbackWithoutMutex), so each change falls on one side of that
 * exchange: before it, the exchange returns NOTED and the loop looks; after
 * it, this returns false and the caller wakes the loop. */
bool NotedForRunningCallback(Socket* pSocket)
{
    OpcUa_UInt32 uState = __atomic_load_n(&pSocket->uintCallbackState, __ATOMIC_ACQUIRE);
    while ((uState & OPCUA_P_SOCKET_CALLBACK_RUNNING) != 0)
    {
        if (__atomic_compare_exchange_n(&pSocket->uintCallbackState, &uState, uState | OPCUA_P_SOCKET_CALLBACK_NOTED,
                                        false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        {
            return true;
        }
    }
    return false;
}

/* Asks for read events again; with the manager's mutex. True when the loop
 * must be woken to watch for them (the socket's callback does not run: the
 * loop looks again after it). */
bool RenewReadEvents(Manager* pManager, Socket* pSocket)
{
    if ((pSocket->Flags & OPCUA_SOCKET_READ_EVENT) != 0)
    {
        return false;
    }
    pSocket->Flags |= OPCUA_SOCKET_READ_EVENT;
    Watch(pManager, pSocket, false);
    return !NotedForRunningCallback(pSocket);
}

/* Whether the loop may end the cycle in the callback of this event without
 * taking the mutex back (see EndCallbackWithoutMutex); with the mutex. Only
 * a read event that is the last work of a cycle of the loop running for
 * good, on a manager whose wait needs no fresh look at its sockets:
 * - a readiness set keeps what the system watches between cycles, and its
 *   wait is worked out from the loop's own fields; the visit must be the
 *   cycle's last and no visit queued for the next (other threads queue one
 *   only with a close, which wakes the loop or is noted);
 * - a polling manager of one socket beside its signal slot (a connection
 *   thread's, a client's) waits again on the cycle's own wait set, which is
 *   still right when the cycle delivered read events alone and the callback
 *   asked for read events again: the socket wants what it wanted before. */
bool MayEndCycleIn(const Manager* pManager, OpcUa_UInt32 uEvent)
{
    if (!pManager->bCycleMayEndInCallback || uEvent != OPCUA_SOCKET_READ_EVENT)
    {
        return false;
    }
    if (UsesReadinessSet(pManager))
    {
        return pManager->bLastVisit && pManager->uintVisits == 0;
    }
    return pManager->uintMaxSockets == kConnectionManagerSlots && pManager->uintCycleOtherEvents == 0;
}

/* Once a second the loop looks at every socket of a readiness set
 * (PrepareReadinessWait), and a listener's rest ends at a set tick: the
 * wait left until then, or false when either is due now. Reads only the
 * loop's own fields. */
bool WaitWithoutLook(const Manager* pManager, OpcUa_UInt32* puWait)
{
    const OpcUa_UInt32 now = OpcUa_P_GetTickCount();
    const OpcUa_UInt32 sinceSweep = now - pManager->uintLastSweep;
    if (sinceSweep >= kMaxLoopWait)
    {
        return false;
    }
    OpcUa_UInt32 uWait = kMaxLoopWait - sinceSweep;
    if (pManager->bListenerResting)
    {
        if ((OpcUa_Int32)(now - pManager->uintRestEndsAt) >= 0)
        {
            return false;
        }
        const OpcUa_UInt32 uLeft = pManager->uintRestEndsAt - now;
        uWait = uLeft < uWait ? uLeft : uWait;
    }
    *puWait = uWait;
    return true;
}

/* The end of a callback that may end the cycle (MayEndCycleIn), on the
 * loop's thread without the mutex: true when the loop goes on to its wait
 * without taking the mutex back. That takes:
 * - a callback that asked for read events again and left no bytes read
 *   ahead (else the loop owes the socket another read event now); the
 *   read-ahead is the callback's thread's (see CallbackOnThread);
 * - no change by another thread since the callback began: the exchange
 *   clears RUNNING and returns NOTED when some thread changed what the loop
 *   must look at (see NotedForRunningCallback); any change after it wakes
 *   the loop through its signal slot, which the wait watches;
 * - for a readiness set, no look at every socket due (WaitWithoutLook).
 * The renewal of read events stays pending in the socket's word until the
 * loop takes the mutex after the wait (SettleCallbackEnd); meanwhile a mask
 * read by another thread shows it and a mask set replaces it. The slot
 * cannot be freed meanwhile: only the loop's thread frees slots. */
bool EndCallbackWithoutMutex(Manager* pManager, Socket* pSocket, bool bReadRenewed)
{
    if (!bReadRenewed || ReadAheadHeld(pSocket) != 0)
    {
        return false;
    }
    OpcUa_UInt32 uWait = pManager->uintCycleWait;
    if (UsesReadinessSet(pManager) && !WaitWithoutLook(pManager, &uWait))
    {
        return false;
    }
    if (pSocket->pReadAhead != OpcUa_Null && uWait > kReadAheadIdleMs)
    {
        /* a polling loop's wait was worked out before this event: the
         * read-ahead it may have left is given back once idle, as then */
        uWait = kReadAheadIdleMs;
    }
    const OpcUa_UInt32 uState =
        __atomic_exchange_n(&pSocket->uintCallbackState, OPCUA_P_SOCKET_READ_RENEWAL_PENDING, __ATOMIC_ACQ_REL);
    if ((uState & OPCUA_P_SOCKET_CALLBACK_NOTED) != 0)
    {
        return false;
    }
    pManager->uintWaitAfterCallback = uWait;
    pManager->pCycleEndedIn = pSocket;
    return true;
}

/* With the mutex, the first thing after the wait of a cycle that ended in a
 * callback: what the loop left undone there. The read events are asked for
 * again unless a mask set since replaced the pending renewal; a readiness
 * set's visit is closed as RunVisits closes it. */
void SettleCallbackEnd(Manager* pManager)
{
    Socket* pSocket = pManager->pCycleEndedIn;
    if (pSocket == OpcUa_Null)
    {
        return;
    }
    pManager->pCycleEndedIn = OpcUa_Null;
    const OpcUa_UInt32 uState = __atomic_exchange_n(&pSocket->uintCallbackState, 0, __ATOMIC_ACQ_REL);
    if ((uState & OPCUA_P_SOCKET_READ_RENEWAL_PENDING) != 0 && IsLive(pSocket))
    {
        RenewReadEvents(pManager, pSocket);
    }
    if (UsesReadinessSet(pManager))
    {
        const OpcUa_UInt32 i = (OpcUa_UInt32)(pSocket - pManager->pSockets);
        pManager->pReadiness[i] &= kVisitQueued;
        if (IsLive(pSocket) && (ReadableAhead(pSocket) || ((pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0 &&
                                                           !CloseHeldBack(pSocket))))
        {
            QueueVisit(pManager, i);
        }
    }
}

/* Calls the socket's callback without the manager's mutex (held once by the
 * caller), marking the callback as running meanwhile. Returns with the
 * mutex held, unless the cycle ended in the callback (pCycleEndedIn set:
 * the callers return at once, touching nothing the mutex guards). */
void CallOwner(Manager* pManager, Socket* pSocket, OpcUa_UInt32 uEvent)
{
    OpcUa_Socket_EventCallback* pfnCallback = pSocket->pfnEventCallback;
    if (pfnCallback == OpcUa_Null)
    {
        return;
    }
    OpcUa_Void* pUserData = pSocket->pvUserData;
    OpcUa_UInt16 usPort = pSocket->usPort;
    const bool bMayEndCycle = MayEndCycleIn(pManager, uEvent);
    if (uEvent != OPCUA_SOCKET_READ_EVENT)
    {
        ++pManager->uintCycleOtherEvents;
    }
    __atomic_store_n(&pSocket->uintCallbackState, OPCUA_P_SOCKET_CALLBACK_RUNNING, __ATOMIC_RELEASE);
    const CallbackOnThread outer = t_callback;
    t_callback.pSocket = pSocket;
    t_callback.bReadRenewed = false;
    Unlock(pManager);
    pfnCallback(pSocket, uEvent, pUserData, usPort, OpcUa_False);
    const bool bReadRenewed = t_callback.bReadRenewed;
    t_callback = outer;
    if (bMayEndCycle && EndCallbackWithoutMutex(pManager, pSocket, bReadRenewed))
    {
        return;
    }
    Lock(pManager);
    /* a renewal left pending by EndCallbackWithoutMutex's exchange when it
     * found a change noted is carried out here, unless a mask set since
     * replaced it */
    const OpcUa_UInt32 uState = __atomic_exchange_n(&pSocket->uintCallbackState, 0, __ATOMIC_ACQ_REL);
    const bool bRenew = (uState & OPCUA_P_SOCKET_CALLBACK_RUNNING) != 0
                            ? bReadRenewed
                            : (uState & OPCUA_P_SOCKET_READ_RENEWAL_PENDING) != 0;
    if (bRenew && IsLive(pSocket))
    {
        RenewReadEvents(pManager, pSocket);
    }
}

/* The close event, then the descriptor closed and the slot freed. */
void CloseNow(Manager* pManager, Socket* pSocket)
{
    CallOwner(pManager, pSocket, OPCUA_SOCKET_CLOSE_EVENT);
    if (pSocket->rawSocket != OPCUA_P_SOCKET_INVALID)
    {
        Unwatch(pManager, pSocket);
        OpcUa_P_RawSocket_Close(pSocket->rawSocket);
    }
    ReleaseSlot(pSocket);
    if (pManager->pReadiness != OpcUa_Null)
    {
        /* a queued visit stays queued: the slot is in the list */
        pManager->pReadiness[pSocket - pManager->pSockets] &= kVisitQueued;
    }
}

void CloseIfRequested(Manager* pManager, Socket* pSocket)
{
    if (IsLive(pSocket) && (pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0 && !CloseHeldBack(pSocket))
    {
        CloseNow(pManager, pSocket);
    }
}

/* Lets the listener rest: its pending connection stays queued and would
 * wake the loop at once while the system has no descriptor or memory for it
 * (see OPCUA_SOCKET_ACCEPT_PAUSED). */
void RestListener(Socket* pListener)
{
    Manager* pManager = pListener->pManager;
    Lock(pManager);
    pListener->Flags |= OPCUA_SOCKET_ACCEPT_PAUSED;
    pListener->uintAcceptPausedAt = OpcUa_P_GetTickCount();
    if (UsesReadinessSet(pManager))
    {
        Watch(pManager, pListener, true);
        const OpcUa_UInt32 uEnd = pListener->uintAcceptPausedAt + OPCUA_P_SOCKET_ACCEPT_PAUSE_MS;
        if (!pManager->bListenerResting || (OpcUa_Int32)(uEnd - pManager->uintRestEndsAt) < 0)
        {
            pManager->uintRestEndsAt = uEnd;
        }
        pManager->bListenerResting = OpcUa_True;
    }
    Unlock(pManager);
}

/* Accepts one pending connection of the listener, non-blocking; *pbStarved
 * tells whether it failed for want of descriptors or memory. Takes no lock:
 * only the listener's loop accepts, with the listening manager's mutex. */
OpcUa_RawSocket AcceptPending(Socket* pListener, bool* pbStarved)
{
    OpcUa_RawSocket rawSocket = OpcUa_P_RawSocket_Accept(pListener->rawSocket, OpcUa_True, OpcUa_False);
    *pbStarved = rawSocket == OPCUA_P_SOCKET_INVALID &&
                 (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (rawSocket != OPCUA_P_SOCKET_INVALID && OpcUa_IsBad(OpcUa_P_RawSocket_SetBlockMode(rawSocket, OpcUa_False)))
    {
        OpcUa_P_RawSocket_Close(rawSocket);
        rawSocket = OPCUA_P_SOCKET_INVALID;
    }
    return rawSocket;
}

/* Makes the claimed slot the accepted connection of the listener. */
void InstallConnection(Socket* pListener, Socket* pNew, OpcUa_RawSocket rawSocket)
{
    Manager* pManager = pNew->pManager;
    Lock(pManager);
    pNew->rawSocket = rawSocket;
    pNew->pfnEventCallback = pListener->pfnEventCallback;
    pNew->pvUserData = pListener->pvUserData;
    pNew->usPort = pListener->usPort;
    pNew->Flags = OPCUA_SOCKET_ACCEPTED_MASK;
    pNew->uintTimeout = OPCUA_P_SOCKET_ACCEPTED_TIMEOUT;
    pNew->uintLastActivity = OpcUa_P_GetTickCount();
    pNew->bNotReady = 0;
    /* On the listener's loop, in the order the system handed the connections
     * over; their accept events may come in another (a thread each). */
    pNew->uintAcceptOrder = __atomic_add_fetch(&pListener->uintAcceptCount, 1, __ATOMIC_RELAXED);
    Watch(pManager, pNew, false);
    Unlock(pManager);
}

/* Accepts one connection of the listener into the slot, or, without a slot,
 * accepts and closes it at once. */
OpcUa_StatusCode HandleAcceptEvent(Socket* pListener, Socket* pNew, bool* pbStarved)
{
    OpcUa_RawSocket rawSocket = AcceptPending(pListener, pbStarved);
    if (pNew == OpcUa_Null)
    {
        if (rawSocket != OPCUA_P_SOCKET_INVALID)
        {
            OpcUa_P_RawSocket_Close(rawSocket);
        }
        return OpcUa_BadMaxConnectionsReached;
    }
    if (rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        Manager* pManager = pNew->pManager;
        Lock(pManager);
        ReleaseSlot(pNew);
        Unlock(pManager);
        return OpcUa_BadCommunicationError;
    }
    InstallConnection(pListener, pNew, rawSocket);
    return OpcUa_Good;
}

/* On the listener's loop thread: accepts, or refuses without a slot. */
OpcUa_StatusCode AcceptOnLoop(Socket* pListener, Socket* pNew)
{
    bool bStarved = false;
    OpcUa_StatusCode uStatus = HandleAcceptEvent(pListener, pNew, &bStarved);
    if (bStarved)
    {
        RestListener(pListener);
    }
    return uStatus;
}

void SameManagerAccept(Manager* pManager, Socket* pListener)
{
    Socket* pNew = FindFreeSocket(pManager, false);
    if (OpcUa_IsBad(AcceptOnLoop(pListener, pNew)))
    {
        return;
    }
    CallOwner(pManager, pNew, OPCUA_SOCKET_ACCEPT_EVENT);
    CloseIfRequested(pManager, pNew);
}

void AcceptHandlerThread(OpcUa_Void* pArgument);

enum ConnectionRoom
{
    kRoomNow,  /* a free entry in the per-connection table */
    kRoomSoon, /* full, but some of its threads are on their way out */
    kNoRoom    /* full of connections being served */
};

/* Whether a connection taken now gets a thread; with the listening
 * manager's mutex held, under which no entry can leave. A thread whose loop
 * was told to end (its connection closed, from its own thread or another's)
 * leaves the table once it gets this mutex, and a thread still delivering
 * its accept event may close its connection yet (the owner closes the
 * oldest connections that never said anything when new ones come): while
 * the table is full of such threads a new connection waits for them, or a
 * flood of peers that the owner closes as they come would crowd out a good
 * client. Lock order: the listening manager's mutex, then a connection
 * thread's. */
ConnectionRoom RoomForConnection(Manager* pManager, const Socket* pListener)
{
    if (pManager->uintConnectionEntriesUsed < pManager->uintMaxConnectionThreads)
    {
        return kRoomNow;
    }
    bool bLeaving = pListener->uintAcceptsInDelivery != 0;
    for (OpcUa_UInt32 i = 0; i < pManager->uintMaxConnectionThreads; ++i)
    {
        Manager* pPrivate = pManager->pConnectionManagers[i];
        if (pPrivate == OpcUa_Null)
        {
            return kRoomNow;
        }
        if (!bLeaving)
        {
            Lock(pPrivate);
            bLeaving = (pPrivate->uintPendingSignals & OPCUA_SOCKET_SHUTDOWN_EVENT) != 0;
            Unlock(pPrivate);
        }
    }
    return bLeaving ? kRoomSoon : kNoRoom;
}

/* A thread left the per-connection table or delivered its accept event: a
 * held accept is tried again at once. With the listening manager's mutex. */
void LiftAcceptHold(Manager* pListening)
{
    if (pListening->bAcceptHeld)
    {
        pListening->bAcceptHeld = OpcUa_False;
        OpcUa_P_SocketManager_InterruptLoop(pListening, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    }
}

/* Whether the loop leaves its listeners' pending connections queued this
 * cycle (see bAcceptHeld); shortens the wait to the end of the hold. */
bool AcceptHeld(Manager* pManager, OpcUa_UInt32* puWait)
{
    if (!pManager->bAcceptHeld)
    {
        return false;
    }
    const OpcUa_UInt32 elapsed = OpcUa_P_GetTickCount() - pManager->uintAcceptHeldAt;
    if (elapsed >= OPCUA_P_SOCKET_ACCEPT_PAUSE_MS)
    {
        pManager->bAcceptHeld = OpcUa_False;
        return false;
    }
    const OpcUa_UInt32 remaining = OPCUA_P_SOCKET_ACCEPT_PAUSE_MS - elapsed;
    *puWait = remaining < *puWait ? remaining : *puWait;
    return true;
}

/* What a connection thread starts with: its private manager (first, so
 * that the per-connection table's entry is the manager itself), the
 * listener its connection came from, the connection's slot and its entry in
 * the table. Made by the listener's loop; the thread frees it at its end. */
struct ConnectionStart
{
    OpcUa_InternalSocketManager manager;
    Socket* pListener;
    Socket* pConnection;
    OpcUa_UInt32 uEntry;
};

OpcUa_StatusCode SetUpManager(Manager* pManager, OpcUa_UInt32 nSlots);
void TearDownManager(Manager* pManager);
OpcUa_Int32 FindFreeConnectionEntry(Manager* pListening, Manager* pPrivate);
void FreeConnectionEntry(Manager* pListening, OpcUa_UInt32 uEntry);

/* A private manager with its slots and signal pair; null when there is no
 * memory or descriptor for it. */
ConnectionStart* NewConnectionStart(Socket* pListener)
{
    ConnectionStart* pStart = (ConnectionStart*)OpcUa_P_Memory_Alloc(sizeof(ConnectionStart));
    if (pStart == OpcUa_Null)
    {
        return OpcUa_Null;
    }
    OpcUa_SocketManager_Initialize(&pStart->manager);
    pStart->pListener = pListener;
    pStart->pConnection = OpcUa_Null;
    pStart->uEntry = 0;
    if (OpcUa_IsBad(SetUpManager(&pStart->manager, kConnectionManagerSlots)))
    {
        TearDownManager(&pStart->manager);
        OpcUa_P_Memory_Free(pStart);
        return OpcUa_Null;
    }
    return pStart;
}

/* Undoes a start no thread took: the connection, if any, is taken out of
 * the private manager unannounced (no close event for it). */
void DiscardConnectionStart(ConnectionStart* pStart)
{
    Manager* pPrivate = &pStart->manager;
    if (pStart->pConnection != OpcUa_Null)
    {
        Lock(pPrivate);
        pStart->pConnection->pfnEventCallback = OpcUa_Null;
        Unlock(pPrivate);
    }
    TearDownManager(pPrivate);
    OpcUa_P_Memory_Free(pStart);
}

/* Notes a connection closed at once for want of what (a status when there
 * is one): the loop's next record (ReportRefusals) says so. */
void NoteRefusal(Manager* pManager, OpcUa_RawSocket rawSocket, const OpcUa_CharA* sWhat, OpcUa_StatusCode uStatus)
{
    ++pManager->uintRefusedConnections;
    pManager->sRefusalWhat = sWhat;
    pManager->uRefusalStatus = uStatus;
    if (OpcUa_IsBad(OpcUa_P_RawSocket_GetPeerInfo(rawSocket, pManager->achRefusedPeer,
                                                  sizeof(pManager->achRefusedPeer))))
    {
        pManager->achRefusedPeer[0] = '\0';
    }
    pManager->achRefusedPeer[sizeof(pManager->achRefusedPeer) - 1] = '\0';
}

/* The record of the connections refused for want of a resource since the
 * last one; called by the loop's thread without the manager's mutex. Passes
 * the gate of the last peer's address: a peer that keeps connecting while
 * the server has no thread for it costs a few records an interval. */
void ReportRefusals(Manager* pManager)
{
    const OpcUa_UInt32 uRefused = pManager->uintRefusedConnections;
    if (uRefused == 0)
    {
        return;
    }
    pManager->uintRefusedConnections = 0;
    const std::string peer = pManager->achRefusedPeer;
    char status[16];
    snprintf(status, sizeof(status), "0x%08X", (unsigned)pManager->uRefusalStatus);
    NALTO_PEER_ADDRESS_LOG(NaltoUtil::PeerRecordGates::addressOf(peer), PeerRecordGate::ConnectionRefused,
                           NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Stack,
                           "socket manager: a connection from " << (peer.empty() ? "an unknown peer" : peer.c_str())
                               << " closed at once: " << pManager->sRefusalWhat << " (" << status << ")"
                               << (uRefused > 1 ? ", " : "") << (uRefused > 1 ? std::to_string(uRefused) : "")
                               << (uRefused > 1 ? " connections so since the last record" : ""));
}

/* Hands the connection to a new thread. The listener's loop accepts it
 * itself and never waits for the thread: while it holds the listening
 * manager's mutex, nothing it waits for may need that mutex or the
 * scheduler's favour, or one connection slow to start would hold up every
 * other accept and every connection thread's delivery and end. Without room
 * in the per-connection table the connection is refused, or left queued
 * while room is on its way (RoomForConnection); with no thread to be had it
 * is refused or served on this loop (OPCUA_SOCKET_REFUSE_ON_NO_THREAD). */
void SpawnConnectionThread(Manager* pManager, Socket* pListener)
{
    switch (RoomForConnection(pManager, pListener))
    {
    case kRoomSoon:
        pManager->bAcceptHeld = OpcUa_True;
        pManager->uintAcceptHeldAt = OpcUa_P_GetTickCount();
        return;
    case kNoRoom:
        /* no thread may serve it: the peer sees the connection closed */
        AcceptOnLoop(pListener, OpcUa_Null);
        return;
    case kRoomNow:
        break;
    }
    bool bStarved = false;
    OpcUa_RawSocket rawSocket = AcceptPending(pListener, &bStarved);
    if (bStarved)
    {
        RestListener(pListener);
    }
    if (rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        return;
    }
    ConnectionStart* pStart = NewConnectionStart(pListener);
    const OpcUa_CharA* sWhat = "no memory or descriptor for its thread's socket manager";
    OpcUa_StatusCode uRefusal = OpcUa_BadOutOfMemory;
    if (pStart != OpcUa_Null)
    {
        Manager* pPrivate = &pStart->manager;
        pStart->pConnection = FindFreeSocket(pPrivate, false);
        const OpcUa_Int32 iEntry = FindFreeConnectionEntry(pManager, pPrivate);
        OpcUa_StatusCode uStatus = OpcUa_BadMaxConnectionsReached;
        if (pStart->pConnection != OpcUa_Null && iEntry >= 0)
        {
            InstallConnection(pListener, pStart->pConnection, rawSocket);
            rawSocket = OPCUA_P_SOCKET_INVALID;
            pStart->uEntry = (OpcUa_UInt32)iEntry;
            /* the listener stays until the accept event has been delivered */
            ++pListener->uintAcceptsInDelivery;
            uStatus = OpcUa_P_Thread_Create(&pPrivate->pLoopThread);
            if (OpcUa_IsNotBad(uStatus))
            {
                uStatus = OpcUa_P_Thread_Start(pPrivate->pLoopThread, AcceptHandlerThread, pStart);
            }
        }
        if (OpcUa_IsNotBad(uStatus))
        {
            return;
        }
        sWhat = iEntry < 0 || pStart->pConnection == OpcUa_Null ? "no free connection slot"
                                                                : "its thread could not be created or started";
        uRefusal = uStatus;
        if (iEntry >= 0)
        {
            FreeConnectionEntry(pManager, (OpcUa_UInt32)iEntry);
        }
        if (rawSocket == OPCUA_P_SOCKET_INVALID)
        {
            /* installed: take the descriptor back out */
            --pListener->uintAcceptsInDelivery;
            Lock(pPrivate);
            rawSocket = pStart->pConnection->rawSocket;
            pStart->pConnection->rawSocket = OPCUA_P_SOCKET_INVALID;
            Unlock(pPrivate);
        }
        /* never started: freed without a join */
        OpcUa_P_Thread_Delete(&pPrivate->pLoopThread);
        DiscardConnectionStart(pStart);
    }
    Socket* pNew = OpcUa_Null;
    if ((pManager->Flags & OPCUA_SOCKET_REFUSE_ON_NO_THREAD) == 0)
    {
        pNew = FindFreeSocket(pManager, false);
    }
    if (pNew == OpcUa_Null)
    {
        /* no thread may serve it: the peer sees the connection closed */
        NoteRefusal(pManager, rawSocket, sWhat, uRefusal);
        OpcUa_P_RawSocket_Close(rawSocket);
        return;
    }
    InstallConnection(pListener, pNew, rawSocket);
    CallOwner(pManager, pNew, OPCUA_SOCKET_ACCEPT_EVENT);
    CloseIfRequested(pManager, pNew);
}

/* Delivers one event on the loop's thread, the manager's mutex held. */
void HandleEvent(Manager* pManager, Socket* pSocket, OpcUa_UInt32 uEvent)
{
    pSocket->uintLastActivity = OpcUa_P_GetTickCount();
    switch (uEvent)
    {
    case OPCUA_SOCKET_READ_EVENT:
        pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_READ_EVENT;
        break;
    case OPCUA_SOCKET_WRITE_EVENT:
        pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_WRITE_EVENT;
        break;
    case OPCUA_SOCKET_CONNECT_EVENT:
    {
        OpcUa_UInt16 usPort = 0;
        if (OpcUa_IsNotBad(OpcUa_P_RawSocket_GetLocalInfo(pSocket->rawSocket, &usPort)))
        {
            pSocket->usPort = usPort;
        }
        pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_CONNECT_EVENT;
        break;
    }
    case OPCUA_SOCKET_ACCEPT_EVENT:
        if ((pManager->Flags & OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) != 0)
        {
            SpawnConnectionThread(pManager, pSocket);
        }
        else
        {
            SameManagerAccept(pManager, pSocket);
        }
        return;
    default:
        break;
    }
    CallOwner(pManager, pSocket, uEvent);
}

bool TimedOut(const Socket* pSocket)
{
    return pSocket->uintTimeout != 0 &&
           (OpcUa_UInt32)(OpcUa_P_GetTickCount() - pSocket->uintLastActivity) > pSocket->uintTimeout;
}

/* Step 1 of a cycle: the descriptors to wait for and how long. */
OpcUa_UInt32 BuildWaitSet(Manager* pManager, OpcUa_UInt32* pnFds)
{
    OpcUa_UInt32 nFds = 0;
    bool bCloseWaiting = false;
    /* a loop of one socket waits until that socket is due */
    const bool bOneSocket = pManager->uintMaxSockets == kConnectionManagerSlots;
    OpcUa_UInt32 uWait = bOneSocket ? kIdleConnectionWait : kMaxLoopWait;
    const bool bAcceptHeld = AcceptHeld(pManager, &uWait);
    const OpcUa_UInt32 uNow = OpcUa_P_GetTickCount();
    for (OpcUa_UInt32 i = 0; i < pManager->uintMaxSockets; ++i)
    {
        Socket* pSocket = &pManager->pSockets[i];
        pManager->pReadiness[i] = 0;
        ++pManager->uintSlotsLookedAt;
        if (!IsLive(pSocket))
        {
            continue;
        }
        DropIdleReadAhead(pSocket, uNow);
        if (bOneSocket)
        {
            uWait = SocketDueWithin(pSocket, uNow, uWait);
        }
        const OpcUa_UInt16 uFlags = pSocket->Flags;
        if (i > 0 && (uFlags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0)
        {
            if (CloseHeldBack(pSocket))
            {
                /* shut down already: not watched until it can be closed */
                continue;
            }
            bCloseWaiting = true;
        }
        short events = 0;
        bool bReadable = (uFlags & OPCUA_SOCKET_READ_EVENT) != 0;
        if ((uFlags & OPCUA_SOCKET_ACCEPT_PAUSED) != 0)
        {
            const OpcUa_UInt32 elapsed = OpcUa_P_GetTickCount() - pSocket->uintAcceptPausedAt;
            if (elapsed >= OPCUA_P_SOCKET_ACCEPT_PAUSE_MS)
            {
                pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_ACCEPT_PAUSED;
            }
            else
            {
                bReadable = false;
                const OpcUa_UInt32 remaining = OPCUA_P_SOCKET_ACCEPT_PAUSE_MS - elapsed;
                uWait = remaining < uWait ? remaining : uWait;
            }
        }
        if (bAcceptHeld && (uFlags & OPCUA_SOCKET_ACCEPT_EVENT) != 0)
        {
            bReadable = false;
        }
        if (bReadable && ReadableAhead(pSocket))
        {
            /* nothing to ask the system: ready now, the others looked at
             * without waiting */
            pManager->pReadiness[i] = kReadyRead;
            uWait = 0;
            bReadable = false;
        }
        if (bReadable)
        {
            events |= POLLIN;
        }
        if ((uFlags & (OPCUA_SOCKET_CONNECT_EVENT | OPCUA_SOCKET_WRITE_EVENT)) != 0)
        {
            events |= POLLOUT;
        }
        if ((uFlags & OPCUA_SOCKET_EXCEPT_EVENT) != 0 &&
            (events != 0 || (uFlags & OPCUA_SOCKET_HANGUP_SEEN) == 0))
        {
            events |= POLLPRI;
        }
        if (events == 0)
        {
            continue;
        }
        pManager->pPollFds[nFds].fd = pSocket->rawSocket;
        pManager->pPollFds[nFds].events = events;
        pManager->pPollFds[nFds].revents = 0;
        pManager->pPolledSlots[nFds] = i;
        ++nFds;
    }
    *pnFds = nFds;
    /* a close requested from elsewhere is carried out without waiting */
    return bCloseWaiting ? 0 : uWait;
}

/* After the wait: which slots count as readable, writable or exceptional.
 * An error or hang-up makes a socket readable and writable, as the
 * descriptor sets of select would. */
void CollectReadiness(Manager* pManager, OpcUa_UInt32 nFds)
{
    for (OpcUa_UInt32 k = 0; k < nFds; ++k)
    {
        const struct pollfd* pFd = &pManager->pPollFds[k];
        const OpcUa_UInt32 i = pManager->pPolledSlots[k];
        const short revents = pFd->revents;
        const bool bBroken = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        OpcUa_Byte ready = 0;
        if ((pFd->events & POLLIN) != 0 && (bBroken || (revents & POLLIN) != 0))
        {
            ready |= kReadyRead;
        }
        if ((pFd->events & POLLOUT) != 0 && (bBroken || (revents & POLLOUT) != 0))
        {
            ready |= kReadyWrite;
        }
        if ((revents & POLLPRI) != 0)
        {
            ready |= kReadyException;
        }
        if (bBroken && (ready & (kReadyRead | kReadyWrite)) == 0)
        {
            pManager->pSockets[i].Flags |= OPCUA_SOCKET_HANGUP_SEEN;
        }
        pManager->pReadiness[i] |= ready;
    }
}

/* What a pass does with one live slot without a close request: true when
 * it delivered an event. */
typedef bool (*PassHandler)(Manager* pManager, Socket* pSocket, OpcUa_Byte ready);

bool HandleException(Manager* pManager, Socket* pSocket, OpcUa_Byte ready)
{
    if ((ready & kReadyException) != 0)
    {
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_EXCEPT_EVENT);
    }
    else if (TimedOut(pSocket))
    {
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_TIMEOUT_EVENT);
    }
    else
    {
        return false;
    }
    return true;
}

bool HandleWritable(Manager* pManager, Socket* pSocket, OpcUa_Byte ready)
{
    if ((ready & kReadyWrite) == 0)
    {
        return false;
    }
    if ((pSocket->Flags & OPCUA_SOCKET_CONNECT_EVENT) == 0)
    {
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_WRITE_EVENT);
        return true;
    }
    int iError = 0;
    socklen_t nLength = sizeof(iError);
    if (getsockopt(pSocket->rawSocket, SOL_SOCKET, SO_ERROR, &iError, &nLength) != 0)
    {
        iError = 0;
    }
    if (iError == 0)
    {
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_CONNECT_EVENT);
    }
    else
    {
        /* the attempt is over: no further exception for it each cycle. Its
         * error (ECONNREFUSED, EHOSTUNREACH, ...) goes with the event in the
         * thread's errno, which the owner's callback reads first
         * (OpcUa_P_GetLastError), so that the failure can be told with the
         * system's reason. */
        pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_CONNECT_EVENT;
        errno = iError;
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_EXCEPT_EVENT);
    }
    return true;
}

bool HandleReadable(Manager* pManager, Socket* pSocket, OpcUa_Byte ready)
{
    if ((ready & kReadyRead) == 0)
    {
        return false;
    }
    const bool bAccept = (pSocket->Flags & OPCUA_SOCKET_ACCEPT_EVENT) != 0;
    HandleEvent(pManager, pSocket, bAccept ? OPCUA_SOCKET_ACCEPT_EVENT : OPCUA_SOCKET_READ_EVENT);
    /* the owner reads one message per event: the rest of what one receive
     * brought follows at once, for a while (a cycle that ended in the
     * callback left nothing read ahead, and the mutex) */
    for (int k = 1; pManager->pCycleEndedIn == OpcUa_Null && !bAccept && k < OPCUA_P_SOCKET_READ_AHEAD_ROUNDS &&
                    IsLive(pSocket) && ReadableAhead(pSocket);
         ++k)
    {
        HandleEvent(pManager, pSocket, OPCUA_SOCKET_READ_EVENT);
    }
    return true;
}

/* What a pass does with one slot. A socket whose close was requested is
 * closed by the first pass that reaches it, the exception pass first
 * giving it a timeout event when it is due; a socket whose callback asked
 * for its close is closed right after the event. A listener held back (see
 * CloseHeldBack) is closed by the first pass after it is let go. False when
 * the slot needs no further pass this cycle (not live, held back, closed). */
bool PassOverSlot(Manager* pManager, Socket* pSocket, PassHandler pfnHandle, OpcUa_Byte ready)
{
    if (!IsLive(pSocket))
    {
        return false;
    }
    if ((pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0)
    {
        if (!CloseHeldBack(pSocket))
        {
            if (pfnHandle == HandleException && TimedOut(pSocket))
            {
                HandleEvent(pManager, pSocket, OPCUA_SOCKET_TIMEOUT_EVENT);
            }
            CloseNow(pManager, pSocket);
        }
        return false;
    }
    if (pfnHandle(pManager, pSocket, ready))
    {
        if (pManager->pCycleEndedIn != OpcUa_Null)
        {
            /* without the mutex: nothing more this cycle */
            return false;
        }
        CloseIfRequested(pManager, pSocket);
    }
    return true;
}

/* One pass over slots 1 and up. */
void RunPass(Manager* pManager, PassHandler pfnHandle)
{
    for (OpcUa_UInt32 i = 1; i < pManager->uintMaxSockets && pManager->pCycleEndedIn == OpcUa_Null; ++i)
    {
        ++pManager->uintSlotsLookedAt;
        PassOverSlot(pManager, &pManager->pSockets[i], pfnHandle, pManager->pReadiness[i]);
    }
}

/* With a readiness set, step 1 of a cycle: once a second (and when a
 * listener's rest ends) a look at every socket, which queues the sockets
 * due a timeout, a close or bytes read ahead and brings each watch up to
 * date (a mask changed without a signal takes effect within a second);
 * then how long to wait. */
OpcUa_UInt32 PrepareReadinessWait(Manager* pManager)
{
    const OpcUa_UInt32 now = OpcUa_P_GetTickCount();
    const OpcUa_UInt32 sinceSweep = now - pManager->uintLastSweep;
    const bool bSweep = sinceSweep >= kMaxLoopWait;
    const bool bRestOver = pManager->bListenerResting && (OpcUa_Int32)(now - pManager->uintRestEndsAt) >= 0;
    OpcUa_UInt32 uWait = bSweep ? kMaxLoopWait : kMaxLoopWait - sinceSweep;
    if (bSweep || bRestOver)
    {
        bool bResting = false;
        OpcUa_UInt32 uRestEnd = 0;
        for (OpcUa_UInt32 i = 1; i < pManager->uintMaxSockets; ++i)
        {
            Socket* pSocket = &pManager->pSockets[i];
            ++pManager->uintSlotsLookedAt;
            if (!IsLive(pSocket))
            {
                continue;
            }
            if ((pSocket->Flags & OPCUA_SOCKET_ACCEPT_PAUSED) != 0)
            {
                const OpcUa_UInt32 uEnd = pSocket->uintAcceptPausedAt + OPCUA_P_SOCKET_ACCEPT_PAUSE_MS;
                if ((OpcUa_Int32)(now - uEnd) >= 0)
                {
                    pSocket->Flags &= (OpcUa_UInt16)~OPCUA_SOCKET_ACCEPT_PAUSED;
                }
                else if (!bResting || (OpcUa_Int32)(uEnd - uRestEnd) < 0)
                {
                    bResting = true;
                    uRestEnd = uEnd;
                }
            }
            if (bSweep)
            {
                DropIdleReadAhead(pSocket, now);
            }
            if (bSweep && (TimedOut(pSocket) || ReadableAhead(pSocket) ||
                           ((pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0 && !CloseHeldBack(pSocket))))
            {
                QueueVisit(pManager, i);
            }
            Watch(pManager, pSocket, bSweep);
        }
        pManager->bListenerResting = bResting ? OpcUa_True : OpcUa_False;
        pManager->uintRestEndsAt = uRestEnd;
        if (bSweep)
        {
            pManager->uintLastSweep = now;
            uWait = kMaxLoopWait;
        }
    }
    if (pManager->bListenerResting)
    {
        const OpcUa_UInt32 uLeft = (OpcUa_Int32)(pManager->uintRestEndsAt - now) > 0 ? pManager->uintRestEndsAt - now : 0;
        uWait = uLeft < uWait ? uLeft : uWait;
    }
    return pManager->uintVisits != 0 ? 0 : uWait;
}

/* With a readiness set, after the wait: the reported slots' readiness, as
 * CollectReadiness reads poll's, each queued for a visit (the signal slot is
 * looked at by the loop itself). A reported event no longer wanted is
 * dropped from the watch. */
void CollectReadyEvents(Manager* pManager, OpcUa_UInt32 nEvents)
{
    const struct epoll_event* pEvents = (const struct epoll_event*)pManager->pReadyEvents;
    pManager->pReadiness[0] = 0;
    for (OpcUa_UInt32 k = 0; k < nEvents; ++k)
    {
        const OpcUa_UInt32 i = pEvents[k].data.u32;
        if (i >= pManager->uintMaxSockets)
        {
            continue;
        }
        Socket* pSocket = &pManager->pSockets[i];
        ++pManager->uintSlotsLookedAt;
        if (!IsLive(pSocket))
        {
            continue;
        }
        const OpcUa_UInt32 revents = pEvents[k].events;
        const OpcUa_UInt32 wanted = WantedEvents(pSocket);
        const bool bBroken = (revents & (EPOLLERR | EPOLLHUP)) != 0;
        OpcUa_Byte ready = 0;
        if ((wanted & EPOLLIN) != 0 && (bBroken || (revents & EPOLLIN) != 0))
        {
            ready |= kReadyRead;
        }
        if ((wanted & EPOLLOUT) != 0 && (bBroken || (revents & EPOLLOUT) != 0))
        {
            ready |= kReadyWrite;
        }
        if ((wanted & EPOLLPRI) != 0 && (revents & EPOLLPRI) != 0)
        {
            ready |= kReadyException;
        }
        if (bBroken && (ready & (kReadyRead | kReadyWrite)) == 0)
        {
            pSocket->Flags |= OPCUA_SOCKET_HANGUP_SEEN;
        }
        if ((revents & ~wanted & (EPOLLIN | EPOLLOUT | EPOLLPRI)) != 0 || (bBroken && ready == 0))
        {
            Watch(pManager, pSocket, true);
        }
        pManager->pReadiness[i] |= ready;
        if (i > 0 && ready != 0)
        {
            QueueVisit(pManager, i);
        }
    }
}

/* With a readiness set, step 3 of a cycle: the queued slots, each as the
 * three passes would treat it (exception or timeout, write, read); what a
 * visit leaves to do (bytes read ahead, a close) is queued for the next
 * cycle. A cycle that renews the loop only forgets what was reported: the
 * set reports it again. */
void RunVisits(Manager* pManager, bool bRenewed)
{
    OpcUa_UInt32* pVisiting = pManager->pVisits;
    const OpcUa_UInt32 nVisits = pManager->uintVisits;
    pManager->pVisits = pManager->pVisiting;
    pManager->pVisiting = pVisiting;
    pManager->uintVisits = 0;
    static const PassHandler kHandlers[] = {HandleException, HandleWritable, HandleReadable};
    for (OpcUa_UInt32 k = 0; k < nVisits; ++k)
    {
        const OpcUa_UInt32 i = pVisiting[k];
        Socket* pSocket = &pManager->pSockets[i];
        pManager->pReadiness[i] &= (OpcUa_Byte)~kVisitQueued;
        ++pManager->uintSlotsLookedAt;
        if (bRenewed)
        {
            pManager->pReadiness[i] = 0;
            if (IsLive(pSocket) && ((pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0 || ReadableAhead(pSocket) ||
                                    TimedOut(pSocket)))
            {
                QueueVisit(pManager, i);
            }
            continue;
        }
        if (IsLive(pSocket) && ReadableAhead(pSocket))
        {
            pManager->pReadiness[i] |= kReadyRead;
        }
        pManager->bLastVisit = k + 1 == nVisits ? OpcUa_True : OpcUa_False;
        for (PassHandler pfnHandle : kHandlers)
        {
            if (!PassOverSlot(pManager, pSocket, pfnHandle, pManager->pReadiness[i] & kReadyAny))
            {
                break;
            }
        }
        pManager->bLastVisit = OpcUa_False;
        if (pManager->pCycleEndedIn != OpcUa_Null)
        {
            /* the last visit ended in its callback, without the mutex: the
             * rest of it is settled after the wait (SettleCallbackEnd) */
            return;
        }
        pManager->pReadiness[i] &= kVisitQueued;
        if (IsLive(pSocket) && (ReadableAhead(pSocket) || ((pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0 &&
                                                           !CloseHeldBack(pSocket))))
        {
            QueueVisit(pManager, i);
        }
    }
}

/* Waits on the readiness set; the count of reported slots in *pnReady. */
OpcUa_StatusCode WaitForReadyEvents(Manager* pManager, OpcUa_UInt32 uWait, OpcUa_UInt32* pnReady)
{
    *pnReady = 0;
    const int iReady = epoll_wait(pManager->iReadinessSet, (struct epoll_event*)pManager->pReadyEvents,
                                  (int)pManager->uintReadyEventsMax, (int)uWait);
    if (iReady < 0)
    {
        return errno == EINTR ? OpcUa_Good : OpcUa_BadCommunicationError;
    }
    *pnReady = (OpcUa_UInt32)iReady;
    return OpcUa_Good;
}

OpcUa_StatusCode ServeLoopInternal(Manager* pManager, OpcUa_UInt32 msecTimeout, bool bRunOnce)
{
    Lock(pManager);
    if (pManager->bLoopRunning)
    {
        /* two threads in one loop would share its working storage */
        Unlock(pManager);
        return OpcUa_BadInvalidState;
    }
    pManager->bLoopRunning = OpcUa_True;
    OpcUa_StatusCode uStatus = OpcUa_Good;
    for (;;)
    {
        const bool bReadinessSet = UsesReadinessSet(pManager);
        OpcUa_UInt32 nFds = 0;
        OpcUa_UInt32 uWait = 0;
        if (pManager->pCycleEndedIn == OpcUa_Null)
        {
            uWait = bReadinessSet ? PrepareReadinessWait(pManager) : BuildWaitSet(pManager, &nFds);
            pManager->uintCycleWait = uWait;
            pManager->uintCycleFds = nFds;
            Unlock(pManager);
            ReportRefusals(pManager);
        }
        else
        {
            /* the last cycle ended in a callback and left the mutex (see
             * EndCallbackWithoutMutex): a polling loop waits on the same
             * set again, with the readiness of its slots (its own) cleared */
            uWait = pManager->uintWaitAfterCallback;
            nFds = pManager->uintCycleFds;
            if (!bReadinessSet)
            {
                memset(pManager->pReadiness, 0, pManager->uintMaxSockets);
            }
        }
        if (msecTimeout < uWait)
        {
            uWait = msecTimeout;
        }
        __atomic_fetch_add(&pManager->uintWaits, 1, __ATOMIC_RELAXED);
        OpcUa_UInt32 nReady = 0;
        uStatus = bReadinessSet ? WaitForReadyEvents(pManager, uWait, &nReady)
                                : OpcUa_P_RawSocket_Poll(pManager->pPollFds, nFds, uWait, &nReady);
        Lock(pManager);
        SettleCallbackEnd(pManager);
        if (OpcUa_IsBad(uStatus))
        {
            uStatus = OpcUa_BadCommunicationError;
            break;
        }
        pManager->uintCycleOtherEvents = 0;
        if (bReadinessSet)
        {
            CollectReadyEvents(pManager, nReady);
        }
        else
        {
            CollectReadiness(pManager, nFds);
        }

        bool bRenewed = false;
        if ((pManager->pReadiness[0] & kReadyRead) != 0)
        {
            OpcUa_Byte drain[kSignalReadSize];
            OpcUa_P_RawSocket_Read(pManager->pSockets[0].rawSocket, drain, sizeof(drain));
            const OpcUa_UInt32 uPending = pManager->uintPendingSignals;
            if ((uPending & OPCUA_SOCKET_RENEWLOOP_EVENT) != 0)
            {
                pManager->uintPendingSignals &= ~(OpcUa_UInt32)OPCUA_SOCKET_RENEWLOOP_EVENT;
                bRenewed = true;
            }
            if ((uPending & OPCUA_SOCKET_SHUTDOWN_EVENT) != 0)
            {
                /* stays pending: the loop ends for good */
                uStatus = OpcUa_GoodShutdownEvent;
                break;
            }
        }
        /* a loop that runs for good may end a cycle in its last callback */
        pManager->bCycleMayEndInCallback = bRunOnce ? OpcUa_False : OpcUa_True;
        if (bReadinessSet)
        {
            RunVisits(pManager, bRenewed);
        }
        else if (!bRenewed)
        {
            RunPass(pManager, HandleException);
            RunPass(pManager, HandleWritable);
            RunPass(pManager, HandleReadable);
        }
        pManager->bCycleMayEndInCallback = OpcUa_False;
        if (pManager->pCycleEndedIn != OpcUa_Null)
        {
            /* without the mutex, straight to the wait */
            continue;
        }
        if (bRunOnce)
        {
            uStatus = bRenewed ? OpcUa_GoodCallAgain : OpcUa_Good;
            break;
        }
    }
    pManager->bLoopRunning = OpcUa_False;
    Unlock(pManager);
    return uStatus;
}

/* Gives every live slot its close event and closes its descriptor; with
 * the manager's mutex held. */
void CloseAllSockets(Manager* pManager)
{
    for (OpcUa_UInt32 i = 0; i < pManager->uintMaxSockets; ++i)
    {
        Socket* pSocket = &pManager->pSockets[i];
        if (IsLive(pSocket))
        {
            CloseNow(pManager, pSocket);
        }
        OpcUa_Socket_Clear(pSocket);
    }
}

/* Frees the readiness set and its lists; the manager polls again. */
void FreeReadinessSet(Manager* pManager)
{
    if (pManager->iReadinessSet != OPCUA_P_SOCKET_INVALID)
    {
        OpcUa_P_RawSocket_Close(pManager->iReadinessSet);
        pManager->iReadinessSet = OPCUA_P_SOCKET_INVALID;
    }
    OpcUa_P_Memory_Free(pManager->pVisits);
    OpcUa_P_Memory_Free(pManager->pVisiting);
    OpcUa_P_Memory_Free(pManager->pReadyEvents);
    pManager->pVisits = OpcUa_Null;
    pManager->pVisiting = OpcUa_Null;
    pManager->pReadyEvents = OpcUa_Null;
    pManager->uintVisits = 0;
    pManager->uintReadyEventsMax = 0;
}

/* A readiness set for a single-loop manager with its slots, watching the
 * live ones; without descriptor or memory for it the manager polls. */
void SetUpReadinessSet(Manager* pManager)
{
    const OpcUa_UInt32 nSlots = pManager->uintMaxSockets;
    const OpcUa_UInt32 nEvents = nSlots < kReadyEventsPerWait ? nSlots : kReadyEventsPerWait;
    pManager->iReadinessSet = epoll_create1(EPOLL_CLOEXEC);
    pManager->pVisits = (OpcUa_UInt32*)OpcUa_P_Memory_Alloc(nSlots * (OpcUa_UInt32)sizeof(OpcUa_UInt32));
    pManager->pVisiting = (OpcUa_UInt32*)OpcUa_P_Memory_Alloc(nSlots * (OpcUa_UInt32)sizeof(OpcUa_UInt32));
    pManager->pReadyEvents = OpcUa_P_Memory_Alloc(nEvents * (OpcUa_UInt32)sizeof(struct epoll_event));
    if (pManager->iReadinessSet < 0 || pManager->pVisits == OpcUa_Null || pManager->pVisiting == OpcUa_Null ||
        pManager->pReadyEvents == OpcUa_Null)
    {
        if (pManager->iReadinessSet < 0)
        {
            pManager->iReadinessSet = OPCUA_P_SOCKET_INVALID;
        }
        FreeReadinessSet(pManager);
        return;
    }
    pManager->uintReadyEventsMax = nEvents;
    for (OpcUa_UInt32 i = 0; i < nSlots; ++i)
    {
        Watch(pManager, &pManager->pSockets[i], true);
    }
}

/* Frees the slots, the loop's storage and the signal end; the mutex stays. */
void FreeSockets(Manager* pManager)
{
    FreeReadinessSet(pManager);
    OpcUa_P_Memory_Free(pManager->pSockets);
    pManager->pSockets = OpcUa_Null;
    pManager->pPollFds = OpcUa_Null;
    pManager->pPolledSlots = OpcUa_Null;
    pManager->pReadiness = OpcUa_Null;
    pManager->uintMaxSockets = 0;
    if (pManager->signalSocket != OPCUA_P_SOCKET_INVALID)
    {
        OpcUa_P_RawSocket_Close(pManager->signalSocket);
        pManager->signalSocket = OPCUA_P_SOCKET_INVALID;
    }
}

/* The parts of a manager every kind shares: mutex, slots, signal pair. */
OpcUa_StatusCode SetUpManager(Manager* pManager, OpcUa_UInt32 nSlots)
{
    OpcUa_StatusCode uStatus = OpcUa_P_Mutex_CreateImp(&pManager->hMutex);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    Lock(pManager);
    uStatus = OpcUa_SocketManager_CreateSockets(pManager, nSlots);
    Unlock(pManager);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_P_SocketManager_NewSignalSocket(pManager);
    }
    return uStatus;
}

void TearDownManager(Manager* pManager)
{
    if (pManager->pSockets != OpcUa_Null)
    {
        Lock(pManager);
        CloseAllSockets(pManager);
        FreeSockets(pManager);
        Unlock(pManager);
    }
    OpcUa_P_Mutex_DeleteImp(&pManager->hMutex);
}

/* A connection thread that ends hands its record to the listening manager,
 * whose previous record it joins in turn: every record is joined exactly
 * once, never by its own thread. With the listening manager's mutex. */
void HandOverRecord(Manager* pListening, Manager* pPrivate)
{
    if (pPrivate->pLoopThread != OpcUa_Null && pPrivate->pThreadToJoin == OpcUa_Null)
    {
        pPrivate->pThreadToJoin = pListening->pThreadToJoin;
        pListening->pThreadToJoin = pPrivate->pLoopThread;
        pPrivate->pLoopThread = OpcUa_Null;
    }
}

/* Takes a free entry of the per-connection table for the private manager,
 * looking from just after the last one taken: entries are mostly taken in
 * turn, so the search is short however many are in use. -1 when full. */
OpcUa_Int32 FindFreeConnectionEntry(Manager* pListening, Manager* pPrivate)
{
    const OpcUa_UInt32 uCount = pListening->uintMaxConnectionThreads;
    if (pListening->uintConnectionEntriesUsed >= uCount)
    {
        return -1;
    }
    for (OpcUa_UInt32 k = 0; k < uCount; ++k)
    {
        const OpcUa_UInt32 i = (pListening->uintNextFreeEntry + k) % uCount;
        if (pListening->pConnectionManagers[i] == OpcUa_Null)
        {
            pListening->pConnectionManagers[i] = pPrivate;
            ++pListening->uintConnectionEntriesUsed;
            pListening->uintNextFreeEntry = (i + 1) % uCount;
            return (OpcUa_Int32)i;
        }
    }
    return -1;
}

/* Frees an entry of the per-connection table. */
void FreeConnectionEntry(Manager* pListening, OpcUa_UInt32 uEntry)
{
    pListening->pConnectionManagers[uEntry] = OpcUa_Null;
    --pListening->uintConnectionEntriesUsed;
}

/* The accept event of a connection taken from the listener has returned; a
 * close of the listener that waited for it is carried out now. The
 * listening manager lives on meanwhile: its loop's end joins this thread. */
void EndAcceptDelivery(Manager* pListening, Socket* pListener)
{
    Lock(pListening);
    --pListener->uintAcceptsInDelivery;
    const bool bWake = !CloseHeldBack(pListener) && (pListener->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0;
    LiftAcceptHold(pListening);
    Unlock(pListening);
    if (bWake)
    {
        OpcUa_P_SocketManager_InterruptLoop(pListening, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    }
}

/* The thread of one accepted connection, started by the listener's loop
 * with the connection installed and its table entry taken. A connection it
 * serves keeps the listener from closing until the connection's accept
 * event, which carries the listener's callback data, has returned. */
void AcceptHandlerThread(OpcUa_Void* pArgument)
{
    ConnectionStart* pStart = (ConnectionStart*)pArgument;
    Manager* pPrivate = &pStart->manager;
    Socket* pListener = pStart->pListener;
    Manager* pListening = pListener->pManager;
    Socket* pConnection = pStart->pConnection;

    if (g_pfnOpcUa_P_SocketManager_AcceptHook != OpcUa_Null)
    {
        g_pfnOpcUa_P_SocketManager_AcceptHook(pListener, pConnection);
    }
    Lock(pPrivate);
    pConnection->Flags |= OPCUA_SOCKET_PER_CONNECTION;
    CallOwner(pPrivate, pConnection, OPCUA_SOCKET_ACCEPT_EVENT);
    Unlock(pPrivate);
    EndAcceptDelivery(pListening, pListener);

    ServeLoopInternal(pPrivate, kNoTimeLimit, false);

    /* the listener's loop, when it ended first, took the record already */
    Lock(pListening);
    if (pListening->pConnectionManagers[pStart->uEntry] == pPrivate)
    {
        FreeConnectionEntry(pListening, pStart->uEntry);
        HandOverRecord(pListening, pPrivate);
        LiftAcceptHold(pListening);
    }
    Unlock(pListening);
    TearDownManager(pPrivate);
    OpcUa_P_Thread_Delete(&pPrivate->pThreadToJoin);
    OpcUa_P_Memory_Free(pStart);
}

/* After the loop of a manager has ended: ends its connection threads and
 * waits for them all. */
void EndConnectionThreads(Manager* pManager)
{
    if (pManager->pConnectionManagers != OpcUa_Null)
    {
        Lock(pManager);
        for (OpcUa_UInt32 i = 0; i < pManager->uintMaxConnectionThreads; ++i)
        {
            Manager* pPrivate = pManager->pConnectionManagers[i];
            if (pPrivate == OpcUa_Null)
            {
                continue;
            }
            FreeConnectionEntry(pManager, i);
            pPrivate->pThreadToJoin = pManager->pThreadToJoin;
            pManager->pThreadToJoin = pPrivate->pLoopThread;
            pPrivate->pLoopThread = OpcUa_Null;
            OpcUa_P_SocketManager_InterruptLoop(pPrivate, OPCUA_SOCKET_SHUTDOWN_EVENT, OpcUa_False);
        }
        Unlock(pManager);
    }
    /* through the chain this waits for every connection thread */
    OpcUa_P_Thread_Delete(&pManager->pThreadToJoin);
}

void ServerLoopThread(OpcUa_Void* pArgument)
{
    Manager* pManager = (Manager*)pArgument;
    ServeLoopInternal(pManager, kNoTimeLimit, false);
    EndConnectionThreads(pManager);
}

void DestroyManager(Manager* pManager)
{
    TearDownManager(pManager);
    OpcUa_P_Memory_Free(pManager->pConnectionManagers);
    OpcUa_P_Memory_Free(pManager);
}

OpcUa_StatusCode CreateManager(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets, OpcUa_UInt32 nFlags,
                               bool bStartThread)
{
    OpcUa_UInt32 nThreads = (nFlags & OPCUA_SOCKET_CONNECTION_THREADS_MASK) >> OPCUA_SOCKET_CONNECTION_THREADS_SHIFT;
    if (pSocketManager == OpcUa_Null || nSockets > OpcUa_P_SocketManager_MaxConnections(OpcUa_False) ||
        nThreads > OpcUa_P_SocketManager_MaxConnections(OpcUa_True) ||
        (nFlags & ~(OpcUa_UInt32)(OPCUA_SOCKET_REFUSE_ON_NO_THREAD | OPCUA_SOCKET_NO_EFFECT_FLAG |
                                  OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT | OPCUA_SOCKET_CONNECTION_THREADS_MASK)) != 0)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (nThreads == 0)
    {
        nThreads = OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
        const OpcUa_UInt32 uBound = OpcUa_P_SocketManager_MaxConnections(OpcUa_True);
        nThreads = nThreads > uBound ? uBound : nThreads;
    }
    *pSocketManager = OpcUa_Null;
    if (nSockets == 0)
    {
        nSockets = OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
        const OpcUa_UInt32 uBound = OpcUa_P_SocketManager_MaxConnections(OpcUa_False);
        nSockets = nSockets > uBound ? uBound : nSockets;
    }
    Manager* pManager = (Manager*)OpcUa_SocketManager_Alloc();
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    OpcUa_SocketManager_Initialize(pManager);
    pManager->Flags = nFlags & ~OPCUA_SOCKET_CONNECTION_THREADS_MASK;
    OpcUa_StatusCode uStatus = SetUpManager(pManager, nSockets + 1);
    if (OpcUa_IsNotBad(uStatus) && (nFlags & OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) == 0 && nSockets > 1)
    {
        /* one loop for many sockets: its cost per event must not grow with them */
        Lock(pManager);
        SetUpReadinessSet(pManager);
        Unlock(pManager);
    }
    if (OpcUa_IsNotBad(uStatus) && (nFlags & OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT) != 0)
    {
        size_t nBytes = sizeof(Manager*) * nThreads;
        pManager->pConnectionManagers = (Manager**)OpcUa_P_Memory_Alloc((OpcUa_UInt32)nBytes);
        if (pManager->pConnectionManagers == OpcUa_Null)
        {
            uStatus = OpcUa_BadOutOfMemory;
        }
        else
        {
            memset(pManager->pConnectionManagers, 0, nBytes);
            pManager->uintMaxConnectionThreads = nThreads;
        }
    }
    if (OpcUa_IsNotBad(uStatus) && bStartThread)
    {
        uStatus = OpcUa_P_Thread_Create(&pManager->pLoopThread);
        if (OpcUa_IsNotBad(uStatus))
        {
            uStatus = OpcUa_P_Thread_Start(pManager->pLoopThread, ServerLoopThread, pManager);
        }
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_P_Thread_Delete(&pManager->pLoopThread);
        }
    }
    if (OpcUa_IsBad(uStatus))
    {
        DestroyManager(pManager);
        return uStatus;
    }
    *pSocketManager = pManager;
    return OpcUa_Good;
}

bool CalledByLoopThread(const Manager* pManager)
{
    const OpcUa_P_ThreadArg* pThread = (const OpcUa_P_ThreadArg*)pManager->pLoopThread;
    return pThread != OpcUa_Null && pThread->bStarted && pthread_equal(pThread->hThread, pthread_self());
}

/* Plain socket operations. */

/* The plain operations use a socket's descriptor only while they hold the
 * manager's mutex, under which alone the loop closes descriptors: once
 * closed, the number may at once belong to another connection, which an
 * operation holding the old number would reach. The descriptors are
 * non-blocking, so the system calls are brief. */

/* A read of up to nBufferSize bytes: from the bytes read ahead when some
 * are held; else a small read takes what the socket holds, up to the
 * read-ahead buffer's size (see OPCUA_P_SOCKET_READ_AHEAD_FIRST), and keeps
 * what it does not hand out; a large one reads straight into the caller's
 * buffer. What recv answers, with errno in *piError. With the manager's
 * mutex. */
OpcUa_Int32 ReadThroughAhead(Socket* pSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize, int* piError)
{
    *piError = 0;
    OpcUa_UInt32 uHeld = ReadAheadHeld(pSocket);
    if (uHeld == 0 && nBufferSize < OPCUA_P_SOCKET_READ_AHEAD)
    {
        if (ReadAheadRoom(pSocket, nBufferSize))
        {
            const OpcUa_UInt32 uSize = pSocket->uintReadAheadSize;
            const OpcUa_Int32 iRead = OpcUa_P_RawSocket_Read(pSocket->rawSocket, pSocket->pReadAhead, uSize);
            *piError = errno;
            if (iRead <= 0)
            {
                /* kept: the buffer goes back when the socket idles */
                pSocket->uintReadAheadStart = 0;
                pSocket->uintReadAheadEnd = 0;
                return iRead;
            }
            if ((OpcUa_UInt32)iRead == uSize && uSize < OPCUA_P_SOCKET_READ_AHEAD)
            {
                /* the socket may hold more: the next refill takes twice the room */
                pSocket->uintReadAheadWanted = uSize * 2;
            }
            pSocket->uintReadAheadStart = 0;
            pSocket->uintReadAheadEnd = (OpcUa_UInt32)iRead;
            uHeld = (OpcUa_UInt32)iRead;
        }
    }
    if (uHeld == 0)
    {
        const OpcUa_Int32 iRead = OpcUa_P_RawSocket_Read(pSocket->rawSocket, pBuffer, nBufferSize);
        *piError = errno;
        return iRead;
    }
    const OpcUa_UInt32 uTaken = uHeld < nBufferSize ? uHeld : nBufferSize;
    memcpy(pBuffer, pSocket->pReadAhead + pSocket->uintReadAheadStart, uTaken);
    pSocket->uintReadAheadStart += uTaken;
    if (ReadAheadHeld(pSocket) == 0)
    {
        /* emptied, and kept for the socket's next read: a busy connection
         * costs no allocation per read; DropIdleReadAhead gives it back */
        pSocket->uintReadAheadStart = 0;
        pSocket->uintReadAheadEnd = 0;
    }
    return (OpcUa_Int32)uTaken;
}

OpcUa_StatusCode PlainRead(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 nBufferSize,
                           OpcUa_UInt32* pBytesRead)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null || pBuffer == OpcUa_Null || pBytesRead == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Manager* pManager = pSocket->pManager;
    bool bWake = false;
    OpcUa_Int32 iRead = 0;
    int iError = 0;
    if (InOwnCallback(pSocket))
    {
        /* without the mutex: see CallbackOnThread; read events are asked for
         * again when the callback returns */
        if (IsLive(pSocket) && pSocket->rawSocket != OPCUA_P_SOCKET_INVALID)
        {
            t_callback.bReadRenewed = true;
            iRead = ReadThroughAhead(pSocket, pBuffer, nBufferSize, &iError);
        }
    }
    else
    {
        Lock(pManager);
        const bool bLive = IsLive(pSocket) && pSocket->rawSocket != OPCUA_P_SOCKET_INVALID;
        if (bLive)
        {
            /* re-arm read events; outside its own callback the loop is woken
             * to watch it again at once */
            bWake = RenewReadEvents(pManager, pSocket);
            iRead = ReadThroughAhead(pSocket, pBuffer, nBufferSize, &iError);
        }
        Unlock(pManager);
    }
    if (bWake)
    {
        OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    }
    if (iRead > 0)
    {
        *pBytesRead = (OpcUa_UInt32)iRead;
        return OpcUa_Good;
    }
    *pBytesRead = 0;
    if (iRead == 0)
    {
        /* the peer closed, or the socket is gone */
        return OpcUa_BadDisconnect;
    }
    switch (iError)
    {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return OpcUa_BadWouldBlock;
    case ECONNABORTED:
    case ECONNRESET:
        return OpcUa_BadDisconnect;
    default:
        return OpcUa_BadCommunicationError;
    }
}

OpcUa_Int32 PlainWrite(OpcUa_Socket hSocket, OpcUa_Byte* pBuffer, OpcUa_UInt32 uBufferSize, OpcUa_Boolean bBlock)
{
    Socket* pSocket = (Socket*)hSocket;
    /* blocking writes would stall the loop's thread: not supported */
    if (bBlock || pSocket == OpcUa_Null || pBuffer == OpcUa_Null || uBufferSize == 0 || uBufferSize > 0x7FFFFFFFU)
    {
        return -1;
    }
    Manager* pManager = pSocket->pManager;
    /* Within the socket's own callback the descriptor stays open without the
     * mutex (see CallbackOnThread). The mutex never kept two writers' bytes
     * in order either (a write that leaves bytes over returns, and another
     * writer's bytes may follow before the rest): the layers above order a
     * connection's writes (the secure channel's write mutex a response's
     * chunks, the UA TCP connection's mutex its send queue). */
    const bool bOwnCallback = InOwnCallback(pSocket);
    if (!bOwnCallback)
    {
        Lock(pManager);
    }
    if (!IsLive(pSocket))
    {
        if (!bOwnCallback)
        {
            Unlock(pManager);
        }
        return -1;
    }
    OpcUa_UInt32 uWritten = 0;
    bool bFailed = false;
    while (uWritten < uBufferSize)
    {
        OpcUa_Int32 iSent = OpcUa_P_RawSocket_Write(pSocket->rawSocket, pBuffer + uWritten, uBufferSize - uWritten);
        if (iSent > 0)
        {
            uWritten += (OpcUa_UInt32)iSent;
            continue;
        }
        if (iSent < 0 && errno == EINTR)
        {
            continue;
        }
        bFailed = !(iSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    bool bWake = false;
    if (!bFailed && uWritten < uBufferSize)
    {
        /* the rest waits for a write event; the flags are the mutex's */
        if (bOwnCallback)
        {
            Lock(pManager);
        }
        if ((pSocket->Flags & OPCUA_SOCKET_WRITE_EVENT) == 0)
        {
            pSocket->Flags |= OPCUA_SOCKET_WRITE_EVENT;
            Watch(pManager, pSocket, false);
            bWake = !NotedForRunningCallback(pSocket);
        }
        if (bOwnCallback)
        {
            Unlock(pManager);
        }
    }
    if (!bOwnCallback)
    {
        Unlock(pManager);
    }
    if (bFailed)
    {
        return -1;
    }
    if (bWake)
    {
        OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    }
    return (OpcUa_Int32)uWritten;
}

OpcUa_StatusCode PlainClose(OpcUa_Socket hSocket)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Manager* pManager = pSocket->pManager;
    Lock(pManager);
    if (!IsLive(pSocket) || (pSocket->Flags & OPCUA_SOCKET_CLOSE_REQUESTED) != 0)
    {
        Unlock(pManager);
        return OpcUa_Bad;
    }
    pSocket->Flags |= OPCUA_SOCKET_CLOSE_REQUESTED;
    QueueVisit(pManager, (OpcUa_UInt32)(pSocket - pManager->pSockets));
    OpcUa_StatusCode uStatus = OpcUa_P_RawSocket_Shutdown(pSocket->rawSocket, SHUT_RDWR);
    if (uStatus == OpcUa_BadInvalidState)
    {
        /* never connected, or the connection is gone already: nothing to shut */
        uStatus = OpcUa_Good;
    }
    /* a running callback's loop closes the socket right after it, before it
     * waits again (see EndCallbackWithoutMutex) */
    const bool bNoted = NotedForRunningCallback(pSocket);
    if ((pSocket->Flags & OPCUA_SOCKET_PER_CONNECTION) != 0)
    {
        OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_SHUTDOWN_EVENT, OpcUa_False);
    }
    else if (!bNoted)
    {
        /* the loop closes it right after its callback; from elsewhere it is
         * woken to close it at once */
        OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    }
    Unlock(pManager);
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode PlainGetPeerInfo(OpcUa_Socket hSocket, OpcUa_CharA* achPeerInfoBuffer,
                                  OpcUa_UInt32 uiPeerInfoBufferSize)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null || achPeerInfoBuffer == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (uiPeerInfoBufferSize > 0)
    {
        achPeerInfoBuffer[0] = '\0';
    }
    Lock(pSocket->pManager);
    const OpcUa_StatusCode uStatus =
        OpcUa_P_RawSocket_GetPeerInfo(pSocket->rawSocket, achPeerInfoBuffer, uiPeerInfoBufferSize);
    Unlock(pSocket->pManager);
    return uStatus & 0xFFFF0000U;
}

OpcUa_StatusCode PlainGetLastError(OpcUa_Socket hSocket)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* the thread's error number, before locking could touch it */
    const OpcUa_Int32 iError = OpcUa_P_RawSocket_GetLastError(OPCUA_P_SOCKET_INVALID);
    Lock(pSocket->pManager);
    const bool bNoDescriptor = pSocket->rawSocket == OPCUA_P_SOCKET_INVALID;
    Unlock(pSocket->pManager);
    if (bNoDescriptor)
    {
        return OpcUa_BadCommunicationError;
    }
    switch (iError)
    {
    case 0:
        return OpcUa_Good;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return OpcUa_BadWouldBlock;
    case ECONNABORTED:
    case ECONNRESET:
        return OpcUa_BadDisconnect;
    default:
        return OpcUa_BadCommunicationError;
    }
}

/* The slot behind a handle when it is one of a manager's own sockets; else
 * null (the table is the slot's for life, see ReleaseSlot). */
Socket* PlainSocketOf(OpcUa_Socket hSocket)
{
    Socket* pSocket = (Socket*)hSocket;
    return pSocket != OpcUa_Null && pSocket->pSocketServiceTable == &g_PlainSocketServiceTable ? pSocket : OpcUa_Null;
}

OpcUa_StatusCode PlainSetUserData(OpcUa_Socket hSocket, OpcUa_Void* pvUserData)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Lock(pSocket->pManager);
    pSocket->pvUserData = pvUserData;
    Unlock(pSocket->pManager);
    return OpcUa_Good;
}

/* Parses the URL and claims a slot: the host text (null when dropped; the
 * caller frees it) and the port. The parser's status, or
 * BadMaxConnectionsReached on a full manager. */
OpcUa_StatusCode ParseUrlAndClaimSlot(Manager* pManager, OpcUa_StringA sUrl, bool bDropHost, OpcUa_StringA* psHost,
                                      OpcUa_UInt16* pusPort, Socket** ppSlot)
{
    OpcUa_StatusCode uStatus = OpcUa_P_ParseUrl(sUrl, psHost, pusPort);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (bDropHost)
    {
        OpcUa_P_Memory_Free(*psHost);
        *psHost = OpcUa_Null;
    }
    *ppSlot = FindFreeSocket(pManager, false);
    if (*ppSlot == OpcUa_Null)
    {
        OpcUa_P_Memory_Free(*psHost);
        *psHost = OpcUa_Null;
        return OpcUa_BadMaxConnectionsReached;
    }
    return OpcUa_Good;
}

/* A claimed slot takes its socket and from now on is watched by the loop. */
void MakeReady(Socket* pSocket, OpcUa_RawSocket rawSocket, OpcUa_Socket_EventCallback* pfnCallback,
               OpcUa_Void* pCallbackData, OpcUa_UInt16 usPort, OpcUa_UInt16 uMask)
{
    Lock(pSocket->pManager);
    pSocket->rawSocket = rawSocket;
    pSocket->pfnEventCallback = pfnCallback;
    pSocket->pvUserData = pCallbackData;
    pSocket->usPort = usPort;
    pSocket->Flags = uMask;
    pSocket->bNotReady = 0;
    Watch(pSocket->pManager, pSocket, false);
    Unlock(pSocket->pManager);
}

} // namespace

OpcUa_P_SocketManager_AcceptHook* g_pfnOpcUa_P_SocketManager_AcceptHook = OpcUa_Null;

OpcUa_StatusCode OpcUa_P_SocketManager_Create(OpcUa_SocketManager* pSocketManager, OpcUa_UInt32 nSockets,
                                              OpcUa_UInt32 nFlags)
{
    return CreateManager(pSocketManager, nSockets, nFlags, true);
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateWithoutThread(OpcUa_SocketManager* pSocketManager,
                                                           OpcUa_UInt32 nSockets, OpcUa_UInt32 nFlags)
{
    return CreateManager(pSocketManager, nSockets, nFlags, false);
}

OpcUa_Void OpcUa_P_SocketManager_Delete(OpcUa_SocketManager* pSocketManager)
{
    if (pSocketManager == OpcUa_Null || *pSocketManager == OpcUa_Null)
    {
        return;
    }
    Manager* pManager = (Manager*)*pSocketManager;
    if (pManager->pLoopThread != OpcUa_Null)
    {
        if (CalledByLoopThread(pManager))
        {
            return;
        }
        OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_SHUTDOWN_EVENT, OpcUa_False);
        OpcUa_P_Thread_Delete(&pManager->pLoopThread);
    }
    else
    {
        /* the caller ran the loop: the connection threads it started still
         * use this manager */
        EndConnectionThreads(pManager);
    }
    DestroyManager(pManager);
    *pSocketManager = OpcUa_Null;
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress,
                                                    OpcUa_Boolean bListenOnAllInterfaces,
                                                    OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null || pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pSocket = OpcUa_Null;
    OpcUa_StringA sHost = OpcUa_Null;
    OpcUa_UInt16 usPort = 0;
    Socket* pListener = OpcUa_Null;
    OpcUa_StatusCode uStatus =
        ParseUrlAndClaimSlot(pManager, sAddress, bListenOnAllInterfaces != OpcUa_False, &sHost, &usPort, &pListener);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_RawSocket rawSocket = OpcUa_P_Socket_CreateServer(sHost, usPort, &uStatus);
    OpcUa_P_Memory_Free(sHost);
    if (rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        Lock(pManager);
        ReleaseSlot(pListener);
        Unlock(pManager);
        return OpcUa_BadCommunicationError;
    }
    if (usPort == 0)
    {
        /* a free port was taken: tell the owner which */
        OpcUa_P_RawSocket_GetLocalInfo(rawSocket, &usPort);
    }
    MakeReady(pListener, rawSocket, pfnSocketCallBack, pCallbackData, usPort, OPCUA_SOCKET_LISTEN_MASK);
    *pSocket = pListener;
    OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress,
                                                    OpcUa_UInt16 uLocalPort,
                                                    OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null || sRemoteAddress == OpcUa_Null || pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *pSocket = OpcUa_Null;
    OpcUa_StringA sHost = OpcUa_Null;
    OpcUa_UInt16 usPort = 0;
    Socket* pClient = OpcUa_Null;
    OpcUa_StatusCode uStatus = ParseUrlAndClaimSlot(pManager, sRemoteAddress, false, &sHost, &usPort, &pClient);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_RawSocket rawSocket = OpcUa_P_Socket_CreateClient(uLocalPort, usPort, sHost, &uStatus);
    OpcUa_P_Memory_Free(sHost);
    if (rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        Lock(pManager);
        ReleaseSlot(pClient);
        Unlock(pManager);
        return uStatus;
    }
    MakeReady(pClient, rawSocket, pfnSocketCallBack, pCallbackData, 0, OPCUA_SOCKET_CLIENT_MASK);
    *pSocket = pClient;
    OpcUa_P_SocketManager_InterruptLoop(pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_P_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                   OpcUa_Boolean bAllManagers)
{
    return OpcUa_P_SocketManager_InterruptLoop(hSocketManager, uEvent, bAllManagers) & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_P_SocketManager_NewSignalSocket(OpcUa_SocketManager hSocketManager)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* slot 0 only: a second pair would replace the end the loop watches */
    Lock(pManager);
    Socket* pSignal = OpcUa_Null;
    if (pManager->uintMaxSockets > 0 && !pManager->pSockets[0].bInUse)
    {
        pSignal = FindFreeSocket(pManager, true);
    }
    Unlock(pManager);
    if (pSignal == OpcUa_Null)
    {
        return OpcUa_BadResourceUnavailable;
    }
    OpcUa_RawSocket first = OPCUA_P_SOCKET_INVALID;
    OpcUa_RawSocket second = OPCUA_P_SOCKET_INVALID;
    OpcUa_StatusCode uStatus = OpcUa_P_RawSocket_CreateSocketPair(&first, &second);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_P_RawSocket_SetBlockMode(first, OpcUa_False);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_P_RawSocket_SetBlockMode(second, OpcUa_False);
    }
    Lock(pManager);
    if (OpcUa_IsBad(uStatus))
    {
        if (first != OPCUA_P_SOCKET_INVALID)
        {
            OpcUa_P_RawSocket_Close(first);
            OpcUa_P_RawSocket_Close(second);
        }
        ReleaseSlot(pSignal);
    }
    else
    {
        pSignal->rawSocket = first;
        pManager->signalSocket = second;
        pSignal->Flags = OPCUA_SOCKET_SIGNAL_MASK;
        pSignal->bNotReady = 0;
    }
    Unlock(pManager);
    return uStatus;
}

OpcUa_StatusCode OpcUa_P_SocketManager_InterruptLoop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uEvent,
                                                     OpcUa_Boolean bAllManagers)
{
    (void)bAllManagers;
    if (uEvent == OPCUA_SOCKET_NO_EVENT)
    {
        return OpcUa_BadInternalError;
    }
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Lock(pManager);
    if ((pManager->uintPendingSignals & uEvent) == uEvent)
    {
        Unlock(pManager);
        return OpcUa_Good;
    }
    pManager->uintPendingSignals |= uEvent;
    if (pManager->signalSocket != OPCUA_P_SOCKET_INVALID)
    {
        /* under the mutex, like every use of a descriptor here; a full pair
         * needs no further byte: the loop wakes anyway */
        OpcUa_Byte zero = 0;
        OpcUa_P_RawSocket_Write(pManager->signalSocket, &zero, 1);
    }
    Unlock(pManager);
    return OpcUa_Good;
}

OpcUa_UInt32 OpcUa_P_SocketManager_SlotsLookedAt(OpcUa_SocketManager hSocketManager)
{
    Manager* pManager = (Manager*)hSocketManager;
    Lock(pManager);
    const OpcUa_UInt32 uLooks = pManager->uintSlotsLookedAt;
    Unlock(pManager);
    return uLooks;
}

OpcUa_StatusCode OpcUa_P_SocketManager_ServeLoop(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 msecTimeout,
                                                 OpcUa_Boolean bRunOnce)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (pManager->pLoopThread != OpcUa_Null && !CalledByLoopThread(pManager))
    {
        /* the manager's own thread serves it */
        return OpcUa_BadInvalidState;
    }
    return ServeLoopInternal((Manager*)hSocketManager, msecTimeout, bRunOnce != OpcUa_False) & 0xFFFF0000U;
}

OpcUa_StatusCode OpcUa_Socket_SetEventMask(OpcUa_Socket hSocket, OpcUa_UInt32 uintEventMask)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Lock(pSocket->pManager);
    if (pSocket->rawSocket == OPCUA_P_SOCKET_INVALID)
    {
        Unlock(pSocket->pManager);
        return OpcUa_BadCommunicationError;
    }
    /* a renewal of read events left pending by a callback that has returned
     * (see EndCallbackWithoutMutex) came before this mask, which replaces
     * it; one of a callback still running comes after, as it would with the
     * mutex taken back at the callback's end */
    __atomic_fetch_and(&pSocket->uintCallbackState, ~OPCUA_P_SOCKET_READ_RENEWAL_PENDING, __ATOMIC_ACQ_REL);
    pSocket->Flags = (OpcUa_UInt16)((pSocket->Flags & ~OPCUA_SOCKET_EVENT_MASK) |
                                    (uintEventMask & OPCUA_SOCKET_EVENT_MASK));
    Watch(pSocket->pManager, pSocket, true);
    Unlock(pSocket->pManager);
    return OpcUa_P_SocketManager_InterruptLoop(pSocket->pManager, OPCUA_SOCKET_RENEWLOOP_EVENT, OpcUa_False);
}

OpcUa_StatusCode OpcUa_Socket_GetEventMask(OpcUa_Socket hSocket, OpcUa_UInt32* puintEventMask)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket == OpcUa_Null || puintEventMask == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Lock(pSocket->pManager);
    const bool bNoDescriptor = pSocket->rawSocket == OPCUA_P_SOCKET_INVALID;
    if (!bNoDescriptor)
    {
        /* with the read events a returned callback asked for again */
        const bool bRenewalPending =
            (__atomic_load_n(&pSocket->uintCallbackState, __ATOMIC_ACQUIRE) & OPCUA_P_SOCKET_READ_RENEWAL_PENDING) != 0;
        *puintEventMask = (pSocket->Flags | (bRenewalPending ? OPCUA_SOCKET_READ_EVENT : 0)) & OPCUA_SOCKET_EVENT_MASK;
    }
    Unlock(pSocket->pManager);
    if (bNoDescriptor)
    {
        return OpcUa_BadCommunicationError;
    }
    return OpcUa_Good;
}

OpcUa_SocketManager OpcUa_SocketManager_Alloc(OpcUa_Void)
{
    return OpcUa_P_Memory_Alloc(sizeof(OpcUa_InternalSocketManager));
}

OpcUa_Void OpcUa_SocketManager_Initialize(OpcUa_SocketManager hSocketManager)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager != OpcUa_Null)
    {
        memset(pManager, 0, sizeof(*pManager));
        pManager->signalSocket = OPCUA_P_SOCKET_INVALID;
        pManager->iReadinessSet = OPCUA_P_SOCKET_INVALID;
    }
}

OpcUa_UInt32 OpcUa_P_SocketManager_MaxConnections(OpcUa_Boolean bThreadPerConnection)
{
    /* the flags carry a thread count of 24 bits */
    const rlim_t kMostCounted = OPCUA_SOCKET_CONNECTION_THREADS_MASK >> OPCUA_SOCKET_CONNECTION_THREADS_SHIFT;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        return OPCUA_P_SOCKETMANAGER_MAX_SOCKETS;
    }
    rlim_t descriptors = limit.rlim_cur;
    if (descriptors == RLIM_INFINITY || descriptors > kMostCounted * 3)
    {
        descriptors = kMostCounted * 3;
    }
    if (descriptors <= OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS)
    {
        return 1;
    }
    const rlim_t perConnection = bThreadPerConnection ? 3 : 1;
    const rlim_t connections = (descriptors - OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS) / perConnection;
    return connections == 0 ? 1 : (OpcUa_UInt32)(connections > kMostCounted ? kMostCounted : connections);
}

OpcUa_StatusCode OpcUa_SocketManager_CreateSockets(OpcUa_SocketManager hSocketManager, OpcUa_UInt32 uMaxSockets)
{
    Manager* pManager = (Manager*)hSocketManager;
    if (pManager == OpcUa_Null || uMaxSockets == 0 || uMaxSockets > OpcUa_P_SocketManager_MaxConnections(OpcUa_False) + 1)
    {
        return OpcUa_BadInvalidArgument;
    }
    /* one block: the slots, then the loop's wait entries, slot numbers and
     * readiness, each one per slot */
    const size_t nSlots = uMaxSockets;
    const size_t nBytes = nSlots * (sizeof(Socket) + sizeof(struct pollfd) + sizeof(OpcUa_UInt32) + 1);
    OpcUa_Byte* pBlock = (OpcUa_Byte*)OpcUa_P_Memory_Alloc((OpcUa_UInt32)nBytes);
    if (pBlock == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pBlock, 0, nBytes);
    pManager->pSockets = (Socket*)pBlock;
    pManager->pPollFds = (struct pollfd*)(pBlock + nSlots * sizeof(Socket));
    pManager->pPolledSlots = (OpcUa_UInt32*)(pManager->pPollFds + nSlots);
    pManager->pReadiness = (OpcUa_Byte*)(pManager->pPolledSlots + nSlots);
    pManager->uintMaxSockets = uMaxSockets;
    for (size_t i = 0; i < nSlots; ++i)
    {
        OpcUa_Socket_Initialize(&pManager->pSockets[i]);
        pManager->pSockets[i].pManager = pManager;
    }
    return OpcUa_Good;
}

/* The owner record takes no manager mutex: the owner sets, clears and reads
 * it on the socket's own thread (the one that runs its callback), and the
 * slot's release, which clears it as well, runs on that thread too (only the
 * loop's thread frees a slot). The accesses are atomic all the same, so
 * that a stale handle used on another thread reads a whole pointer. */
OpcUa_StatusCode OpcUa_P_Socket_SetOwnerRecord(OpcUa_Socket hSocket, OpcUa_Void* pvRecord)
{
    if (hSocket == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    Socket* pSocket = PlainSocketOf(hSocket);
    if (pSocket == OpcUa_Null)
    {
        return OpcUa_BadNotSupported;
    }
    __atomic_store_n(&pSocket->pvOwnerRecord, pvRecord, __ATOMIC_RELEASE);
    return OpcUa_Good;
}

OpcUa_Void OpcUa_P_Socket_ClearOwnerRecord(OpcUa_Socket hSocket, OpcUa_Void* pvRecord)
{
    Socket* pSocket = PlainSocketOf(hSocket);
    if (pSocket != OpcUa_Null && pvRecord != OpcUa_Null)
    {
        OpcUa_Void* pvExpected = pvRecord;
        __atomic_compare_exchange_n(&pSocket->pvOwnerRecord, &pvExpected, OpcUa_Null, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
    }
}

OpcUa_Void* OpcUa_P_Socket_OwnerRecord(OpcUa_Socket hSocket)
{
    Socket* pSocket = PlainSocketOf(hSocket);
    return pSocket != OpcUa_Null ? __atomic_load_n(&pSocket->pvOwnerRecord, __ATOMIC_ACQUIRE) : OpcUa_Null;
}

OpcUa_UInt32 OpcUa_P_Socket_AcceptOrder(OpcUa_Socket hSocket)
{
    Socket* pSocket = PlainSocketOf(hSocket);
    return pSocket != OpcUa_Null ? pSocket->uintAcceptOrder : 0;
}

OpcUa_Void OpcUa_Socket_Initialize(OpcUa_Socket hSocket)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket != OpcUa_Null)
    {
        memset(pSocket, 0, sizeof(*pSocket));
        pSocket->pSocketServiceTable = &g_PlainSocketServiceTable;
        pSocket->rawSocket = OPCUA_P_SOCKET_INVALID;
    }
}

OpcUa_Void OpcUa_Socket_Clear(OpcUa_Socket hSocket)
{
    Socket* pSocket = (Socket*)hSocket;
    if (pSocket != OpcUa_Null)
    {
        DropReadAhead(pSocket);
        OpcUa_Socket_Initialize(pSocket);
    }
}
