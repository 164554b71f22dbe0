/* Socket managers: each serves a chosen number of TCP sockets (110 by
 * default, at most what the process's descriptor limit allows) with one
 * readiness loop on a thread of its own and delivers their events to the
 * sockets' callbacks; on request every accepted connection gets a thread of
 * its own with a private two-slot loop, so that what a connection costs the
 * loops stays the same however many there are. A socket handle is the
 * address of its slot and stays valid until the slot is freed after the
 * socket's close event. */
#ifndef OPCUA_P_SOCKETMANAGER_H_
#define OPCUA_P_SOCKETMANAGER_H_

#include "opcua_platformdefs.h"
#include "opcua_p_mutex.h"
#include "opcua_p_rawsocket.h"
#include "opcua_p_semaphore.h"
#include "opcua_p_socket.h"
#include "opcua_p_thread.h"

OPCUA_BEGIN_EXTERN_C

/* The sockets one manager serves, and the per-connection threads one
 * listening manager runs at a time, when no number is given. */
#define OPCUA_P_SOCKETMANAGER_MAX_SOCKETS 110
/* Descriptors the bound of OpcUa_P_SocketManager_MaxConnections leaves to
 * the rest of the process (files, client connections, listeners). */
#define OPCUA_P_SOCKETMANAGER_RESERVED_DESCRIPTORS 64
/* A plain read that asks for less than this takes what the socket holds at
 * once, up to the size of the socket's read-ahead buffer, and keeps the rest
 * for the reads that follow: a peer's pipelined requests cost one receive
 * instead of two each. The buffer is kept from read to read while the socket
 * is busy and given back once the socket has been idle for a second or so
 * (at most one per slot). */
#define OPCUA_P_SOCKET_READ_AHEAD 16384
/* The read-ahead buffer's first size. It takes the size of a larger read
 * that asks for more (a power of two, up to OPCUA_P_SOCKET_READ_AHEAD) and
 * doubles after a receive filled it, so that a connection that sends small
 * messages, as most idle or lightly used sessions do, holds a small buffer
 * while many of them set up at once. */
#define OPCUA_P_SOCKET_READ_AHEAD_FIRST 1024
/* Read events a loop delivers in a row to one socket whose read-ahead still
 * holds bytes, before it looks at its other sockets again. */
#define OPCUA_P_SOCKET_READ_AHEAD_ROUNDS 64
/* Silence after which an accepted connection gets a timeout event. */
#define OPCUA_P_SOCKET_ACCEPTED_TIMEOUT 600000

/* Manager flags. */
#define OPCUA_SOCKET_REFUSE_ON_NO_THREAD 0x1   /* refuse a connection no thread can be started for */
#define OPCUA_SOCKET_NO_EFFECT_FLAG 0x2        /* kept, without effect */
#define OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT 0x4 /* one thread per accepted connection */
/* With per-connection threads, bits 8 to 31 of the flags carry the most
 * connection threads the manager runs at a time, 1 to the descriptor bound
 * (OpcUa_P_SocketManager_MaxConnections); 0 there (or no per-connection
 * threads) means 110. A connection that finds them all busy serving is
 * closed at once. */
#define OPCUA_SOCKET_CONNECTION_THREADS_SHIFT 8
#define OPCUA_SOCKET_CONNECTION_THREADS_MASK 0xFFFFFF00U
#define OPCUA_SOCKET_CONNECTION_THREADS(xCount) ((OpcUa_UInt32)(xCount) << OPCUA_SOCKET_CONNECTION_THREADS_SHIFT)

/* Socket flags beyond the 11 event mask bits. */
#define OPCUA_SOCKET_CLOSE_REQUESTED 0x0800
#define OPCUA_SOCKET_PER_CONNECTION 0x1000
/* 0x2000 is free: whether the socket's callback runs is kept in its
 * uintCallbackState (see OPCUA_P_SOCKET_CALLBACK_RUNNING) */
/* The loop saw the connection hang up while the socket asked only for
 * exceptions; it stops watching it until read or write is asked again, so
 * a dead peer cannot keep the loop spinning. */
#define OPCUA_SOCKET_HANGUP_SEEN 0x4000
/* A listener whose accept failed for want of descriptors or memory: the
 * pending connection stays queued and would wake the loop at once, so the
 * listener rests for a short while instead of making the loop spin. */
#define OPCUA_SOCKET_ACCEPT_PAUSED 0x8000
#define OPCUA_P_SOCKET_ACCEPT_PAUSE_MS 100

/* A socket's uintCallbackState, read and changed atomically: the loop's
 * thread sets RUNNING (under the manager's mutex) before it calls the
 * socket's callback; another thread that changes what the loop must look at
 * while RUNNING is set adds NOTED (under the mutex) instead of waking the
 * loop; the loop, when the callback returns, clears RUNNING and NOTED in one
 * exchange, and READ_RENEWAL_PENDING stands for the read events the callback
 * asked for again while the loop has not taken the mutex back yet. */
#define OPCUA_P_SOCKET_CALLBACK_RUNNING 0x1U
#define OPCUA_P_SOCKET_CALLBACK_NOTED 0x2U
#define OPCUA_P_SOCKET_READ_RENEWAL_PENDING 0x4U

/* Event masks given at set-up. */
#define OPCUA_SOCKET_LISTEN_MASK 157   /* read, close, exception, timeout, accept */
#define OPCUA_SOCKET_ACCEPTED_MASK 29  /* read, close, exception, timeout */
#define OPCUA_SOCKET_CLIENT_MASK 89    /* read, exception, timeout, connect */
#define OPCUA_SOCKET_SIGNAL_MASK 29

struct _OpcUa_InternalSocketManager;

/* One slot of a manager. */
/* A slot's fields are reset one by one when it is freed (ReleaseSlot): a
 * field added here is added there too. */
typedef struct _OpcUa_InternalSocket
{
    OpcUa_SocketServiceTable* pSocketServiceTable;
    OpcUa_RawSocket rawSocket;
    OpcUa_Socket_EventCallback* pfnEventCallback;
    OpcUa_Void* pvUserData;
    struct _OpcUa_InternalSocketManager* pManager;
    /* listener: its port; accepted: the listener's; client: the local port
     * once connected */
    OpcUa_UInt16 usPort;
    /* 1 while the slot is being set up: the loop, Write and Close pass it by */
    OpcUa_Byte bNotReady;
    OpcUa_Byte bInUse;
    /* event mask and the flags above */
    OpcUa_UInt16 Flags;
    /* milliseconds without events before a timeout event; 0 for none */
    OpcUa_UInt32 uintTimeout;
    /* tick of the last event delivered */
    OpcUa_UInt32 uintLastActivity;
    /* listener: tick at which accepting was paused (OPCUA_SOCKET_ACCEPT_PAUSED) */
    OpcUa_UInt32 uintAcceptPausedAt;
    /* listener: connections handed to connection threads whose accept event
     * (which carries this listener's callback data) has not yet returned; a
     * close of the listener waits for them (guarded by the manager's mutex) */
    OpcUa_UInt32 uintAcceptsInDelivery;
    /* plain connections: bytes taken from the socket ahead of the reads that
     * want them, from uintReadAheadStart to uintReadAheadEnd, in a buffer of
     * uintReadAheadSize bytes (OPCUA_P_SOCKET_READ_AHEAD_FIRST at first,
     * doubled up to OPCUA_P_SOCKET_READ_AHEAD while receives fill it); the
     * buffer stays while the socket is busy and is null once it idled (see
     * kReadAheadIdleMs) */
    OpcUa_Byte* pReadAhead;
    OpcUa_UInt32 uintReadAheadStart;
    OpcUa_UInt32 uintReadAheadEnd;
    OpcUa_UInt32 uintReadAheadSize;
    /* the size the buffer takes at its next refill (0: as it is) */
    OpcUa_UInt32 uintReadAheadWanted;
    /* managers with a readiness set: the events the system watches for the
     * socket, with the top bit set while it is in the set */
    OpcUa_UInt32 uintWatched;
    /* the record its owner keeps for the socket (the UA TCP listener: the
     * connection), found without a lock from the socket's own callback; set
     * and cleared by the owner on the socket's thread, cleared at the slot's
     * release (see OpcUa_P_Socket_SetOwnerRecord) */
    OpcUa_Void* pvOwnerRecord;
    /* OPCUA_P_SOCKET_CALLBACK_RUNNING and the bits beside it; atomic */
    OpcUa_UInt32 uintCallbackState;
    /* listener: the connections it accepted so far (atomic, wraps);
     * accepted connection: its place in that count, written before its
     * accept event (see OpcUa_P_Socket_AcceptOrder); 0 for other sockets */
    OpcUa_UInt32 uintAcceptCount;
    OpcUa_UInt32 uintAcceptOrder;
} OpcUa_InternalSocket;

typedef struct _OpcUa_InternalSocketManager
{
    /* slot 0 is the manager's end of its signal pair */
    OpcUa_InternalSocket* pSockets;
    /* slots: maximum sockets + 1 */
    OpcUa_UInt32 uintMaxSockets;
    /* the end written to wake the loop */
    OpcUa_RawSocket signalSocket;
    /* events signalled to the loop and not yet handled */
    OpcUa_UInt32 uintPendingSignals;
    /* per-connection threads only: uintMaxConnectionThreads entries, each
     * null or the private manager of a connection thread */
    struct _OpcUa_InternalSocketManager** pConnectionManagers;
    /* the most connection threads at a time (OPCUA_SOCKET_CONNECTION_THREADS);
     * 0 without per-connection threads */
    OpcUa_UInt32 uintMaxConnectionThreads;
    /* entries of the table in use, and where the search for a free one
     * starts: a new connection costs the same however many are served */
    OpcUa_UInt32 uintConnectionEntriesUsed;
    OpcUa_UInt32 uintNextFreeEntry;
    /* the connection thread that ended last and is not joined yet */
    OpcUa_RawThread pThreadToJoin;
    OpcUa_RawThread pLoopThread;
    /* recursive; guards the slots, their flags, the pending signals and the
     * per-connection table */
    OpcUa_Mutex hMutex;
    OpcUa_UInt32 Flags;
    /* the loop's working storage, one entry per slot */
    struct pollfd* pPollFds;
    OpcUa_UInt32* pPolledSlots;
    OpcUa_Byte* pReadiness;
    /* set while some thread runs this manager's loop */
    OpcUa_Boolean bLoopRunning;
    /* per-connection threads only: the table was full while some of its
     * threads were ending or still delivering their accept event, so the
     * loop leaves pending connections queued instead of refusing them; a
     * thread that leaves the table or ends its delivery lifts the hold and
     * wakes the loop, and the hold lapses after OPCUA_P_SOCKET_ACCEPT_PAUSE_MS
     * in any case, when the table is looked at again */
    OpcUa_Boolean bAcceptHeld;
    OpcUa_UInt32 uintAcceptHeldAt;
    /* per-connection threads only: the connections the loop closed at once
     * for want of a resource (memory, a thread, a slot) since its last
     * record, with the last one's peer and what was missing; written by the
     * loop's thread alone, and logged by it once the mutex is let go (an
     * application's trace callback must not run under the mutex every
     * accept waits for) */
    OpcUa_UInt32 uintRefusedConnections;
    OpcUa_StatusCode uRefusalStatus;
    const OpcUa_CharA* sRefusalWhat;
    OpcUa_CharA achRefusedPeer[64];
    /* Single-loop managers of more than one socket keep a readiness set
     * (epoll) instead of polling every socket each cycle: a cycle looks only
     * at the sockets the system reports and at those queued for a visit
     * whatever it reports (a close requested, bytes read ahead, a timeout
     * due), and once a second at every socket (timeouts, changed masks).
     * The set's descriptor, or OPCUA_P_SOCKET_INVALID for a manager that
     * polls. */
    OpcUa_RawSocket iReadinessSet;
    /* the slots queued for the next cycle, and the ones this cycle visits */
    OpcUa_UInt32* pVisits;
    OpcUa_UInt32 uintVisits;
    OpcUa_UInt32* pVisiting;
    /* room for what one wait reports */
    OpcUa_Void* pReadyEvents;
    OpcUa_UInt32 uintReadyEventsMax;
    /* tick of the last look at every socket */
    OpcUa_UInt32 uintLastSweep;
    /* some listener rests (OPCUA_SOCKET_ACCEPT_PAUSED); the first rest ends
     * at this tick */
    OpcUa_Boolean bListenerResting;
    OpcUa_UInt32 uintRestEndsAt;
    /* for tests: how many times the loop has looked at a slot */
    OpcUa_UInt32 uintSlotsLookedAt;
    /* The loop's own, written and read only by the thread that runs it. A
     * cycle whose last work is one socket's read event may end in that
     * socket's callback: the loop then waits again without taking the mutex
     * back, and settles the callback's end (pCycleEndedIn) when it takes the
     * mutex after the wait (see EndCallbackWithoutMutex). */
    OpcUa_Boolean bCycleMayEndInCallback;
    /* readiness set: the visit under way is the cycle's last */
    OpcUa_Boolean bLastVisit;
    /* events other than read events delivered in the cycle so far */
    OpcUa_UInt32 uintCycleOtherEvents;
    /* a polling loop: the wait and the entries of the cycle's wait set,
     * which a cycle ended in a callback waits on again */
    OpcUa_UInt32 uintCycleWait;
    OpcUa_UInt32 uintCycleFds;
    /* the wait of a cycle ended in a callback */
    OpcUa_UInt32 uintWaitAfterCallback;
    struct _OpcUa_InternalSocket* pCycleEndedIn;
    /* for tests: the loop's waits so far (wrapping; atomic) */
    OpcUa_UInt32 uintWaits;
} OpcUa_InternalSocketManager;

/* The most connections the process's descriptor limit (RLIMIT_NOFILE, as
 * it stands now) lets one manager serve beside the reserve above: one
 * descriptor each, three with a thread per connection (its socket and its
 * loop's signal pair). At least 1. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_SocketManager_MaxConnections(OpcUa_Boolean bThreadPerConnection);
/* Creates a manager of up to nSockets sockets (0: 110) and starts its loop
 * thread. BadInvalidArgument for a null out, more sockets than
 * OpcUa_P_SocketManager_MaxConnections allows, flags beyond 1, 2, 4 and a
 * connection thread count, or a count above that bound. Any failure undoes
 * everything and nulls the out. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_Create(OpcUa_SocketManager* pSocketManager,
                                                           OpcUa_UInt32 nSockets, OpcUa_UInt32 nFlags);
/* The same without a loop thread: the caller runs the loop with
 * OpcUa_P_SocketManager_ServeLoop. */
OpcUa_StatusCode OpcUa_P_SocketManager_CreateWithoutThread(OpcUa_SocketManager* pSocketManager,
                                                           OpcUa_UInt32 nSockets, OpcUa_UInt32 nFlags);
/* Ends the loop and every connection thread, gives each remaining socket
 * its close event, frees everything and nulls the handle. Called from one
 * of the manager's own callbacks it does nothing: its loop cannot be joined
 * from inside. */
OPCUA_EXPORT OpcUa_Void OpcUa_P_SocketManager_Delete(OpcUa_SocketManager* pSocketManager);
/* A listening socket for the URL's host and port (every interface when
 * asked); a port of 0 takes a free one, which the socket's port field then
 * holds. BadMaxConnectionsReached on a full manager; BadCommunicationError
 * when the socket cannot be made; the URL parser's status. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateServer(OpcUa_SocketManager hSocketManager,
                                                                 OpcUa_StringA sAddress,
                                                                 OpcUa_Boolean bListenOnAllInterfaces,
                                                                 OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                                 OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
/* A socket whose connection to the URL is under way; its result arrives as
 * a connect or an exception event. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateClient(OpcUa_SocketManager hSocketManager,
                                                                 OpcUa_StringA sRemoteAddress,
                                                                 OpcUa_UInt16 uLocalPort,
                                                                 OpcUa_Socket_EventCallback* pfnSocketCallBack,
                                                                 OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
/* Signals the event to the manager's loop (the third argument is unused). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_SignalEvent(OpcUa_SocketManager hSocketManager,
                                                                OpcUa_UInt32 uEvent, OpcUa_Boolean bAllManagers);
/* Runs the loop on the calling thread, one cycle with bRunOnce. Good,
 * GoodCallAgain after a renewal cycle, GoodShutdownEvent after shutdown,
 * BadCommunicationError when the wait failed, BadInvalidState while another
 * thread runs this manager's loop (every manager from Create does). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_ServeLoop(OpcUa_SocketManager hSocketManager,
                                                              OpcUa_UInt32 msecTimeout, OpcUa_Boolean bRunOnce);

/* For tests and benchmarks: how many times the manager's loop has looked at
 * one of its slots so far (wrapping). */
OpcUa_UInt32 OpcUa_P_SocketManager_SlotsLookedAt(OpcUa_SocketManager hSocketManager);

/* Replace or read the 11 event mask bits. BadInvalidArgument for a null
 * socket or out, BadCommunicationError for a socket without descriptor. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_SetEventMask(OpcUa_Socket hSocket, OpcUa_UInt32 uintEventMask);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_Socket_GetEventMask(OpcUa_Socket hSocket, OpcUa_UInt32* puintEventMask);

/* Record functions. */
OPCUA_EXPORT OpcUa_SocketManager OpcUa_SocketManager_Alloc(OpcUa_Void);
OPCUA_EXPORT OpcUa_Void OpcUa_SocketManager_Initialize(OpcUa_SocketManager hSocketManager);
/* Allocates and empties the slots (at most the descriptor bound + 1).
 * BadInvalidArgument for a null manager or a count out of range,
 * BadOutOfMemory with nothing kept. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SocketManager_CreateSockets(OpcUa_SocketManager hSocketManager,
                                                                OpcUa_UInt32 uMaxSockets);
OPCUA_EXPORT OpcUa_Void OpcUa_Socket_Initialize(OpcUa_Socket hSocket);
OPCUA_EXPORT OpcUa_Void OpcUa_Socket_Clear(OpcUa_Socket hSocket);

/* Wakes the loop with the event (0: BadInternalError, null manager:
 * BadInvalidArgument). Signals are coalesced: one whose bits are all pending
 * writes nothing. The third argument is unused. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_InterruptLoop(OpcUa_SocketManager hSocketManager,
                                                                  OpcUa_UInt32 uEvent, OpcUa_Boolean bAllManagers);
/* Sets up the manager's signal pair: one end in slot 0, watched by the loop,
 * the other written to wake it. BadInvalidArgument for a null manager or one
 * without slots, BadResourceUnavailable when slot 0 is taken; on failure
 * both ends are closed and slot 0 is free again. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_NewSignalSocket(OpcUa_SocketManager hSocketManager);

/* For tests only: when set, a connection thread calls it first, before the
 * connection's accept event (the listener's loop has gone on already), so a
 * test can act in between. Set or clear it only while no connection thread
 * exists. */
typedef OpcUa_Void(OpcUa_P_SocketManager_AcceptHook)(OpcUa_Socket hListener, OpcUa_Socket hConnection);
extern OpcUa_P_SocketManager_AcceptHook* g_pfnOpcUa_P_SocketManager_AcceptHook;

OPCUA_END_EXTERN_C

#endif
