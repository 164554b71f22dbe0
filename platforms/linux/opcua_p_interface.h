/* The platform call table: every operating-system, heap and OpenSSL service
 * the stack uses, in 66 slots of one pointer each. The stack relies on the
 * slot positions; slot 0 is a null handle, slot 1 the initialisation flag
 * (1 while the platform layer is initialised), slot 6 reserved and null.
 * Every slot's function is also exported under its own name. */
#ifndef OPCUA_P_INTERFACE_H_
#define OPCUA_P_INTERFACE_H_

#include <stdint.h>

#include "opcua_platformdefs.h"
#include "opcua_p_binary.h"
#include "opcua_p_cryptofactory.h"
#include "opcua_p_datetime.h"
#include "opcua_p_guid.h"
#include "opcua_p_memory.h"
#include "opcua_p_mutex.h"
#include "opcua_p_openssl.h"
#include "opcua_p_pkifactory.h"
#include "opcua_p_semaphore.h"
#include "opcua_p_socket.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_p_socketmanager.h"
#include "opcua_p_string.h"
#include "opcua_p_thread.h"
#include "opcua_p_timer.h"
#include "opcua_p_trace.h"
#include "opcua_p_utilities.h"

/* The decltype members below need a C++ compiler, so C code can reach the table only by slot
   position or through a declaration of its own. */
OPCUA_BEGIN_EXTERN_C

#define OPCUA_P_CALLTABLE_SLOTS 66

typedef struct _OpcUa_Port_CallTable
{
    /* Null from the initialiser on; neither start-up nor shutdown touches it. */
    OpcUa_Handle pvHandle;                                                          /* 0 */
    /* As wide as a pointer, not a plain int, so that it fills exactly one slot: with 8-byte
       pointers slot 2 then starts at byte 16. */
    uintptr_t uInitialized;                                                         /* 1 */
    /* Taking the type from the exported function keeps slot and function in step: a changed
       declaration changes the slot too. Code that calls by position with the old signature gets no
       compiler error, however. */
    decltype(&OpcUa_P_Memory_Alloc) MemAlloc;                                       /* 2 */
    /* Takes back blocks from slots 2 and 4. These come from the C heap, so memory of another
       allocator must not be passed in. */
    decltype(&OpcUa_P_Memory_Free) MemFree;                                         /* 3 */
    /* May move the block: after a success only the returned pointer counts. When a request for
       more memory answers null, the old block is still valid and still the caller's to free. */
    decltype(&OpcUa_P_Memory_ReAlloc) MemReAlloc;                                   /* 4 */
    /* Unlike the C library's memcpy, the second argument is the destination's capacity; the source
       comes third. */
    decltype(&OpcUa_P_Memory_MemCpy) MemCpy;                                        /* 5 */
    /* Holds the place of slot 6. Without it each later function would move down one position and
       the stack would call the wrong ones. */
    OpcUa_Void* pvReserved;                                                         /* 6 */
    /* Follows the wall clock and can jump when that is set; elapsed time is better measured with
       slot 38. */
    decltype(&OpcUa_P_DateTime_UtcNow) UtcNow;                                      /* 7 */
    decltype(&OpcUa_P_DateTime_GetTimeOfDay) GetTimeOfDay;                          /* 8 */
    /* The whole text needs a buffer of 25 bytes, the final zero included. */
    decltype(&OpcUa_P_DateTime_GetStringFromDateTime) GetStringFromDateTime;        /* 9 */
    decltype(&OpcUa_P_DateTime_GetDateTimeFromString) GetDateTimeFromString;        /* 10 */
    /* The handle owns heap memory, so it has to go back through slot 12, not through slot 3, which
       would skip destroying the mutex. */
    decltype(&OpcUa_P_Mutex_CreateImp) MutexCreate;                                 /* 11 */
    decltype(&OpcUa_P_Mutex_DeleteImp) MutexDelete;                                 /* 12 */
    decltype(&OpcUa_P_Mutex_LockImp) MutexLock;                                     /* 13 */
    /* Needed once per lock: after three nested locks by one thread, another thread gets in only
       after the third unlock. */
    decltype(&OpcUa_P_Mutex_UnlockImp) MutexUnlock;                                 /* 14 */
    /* The returned pointer is the only sign of failure, so it has to be checked before the GUID is
       used. */
    decltype(&OpcUa_P_Guid_Create) GuidCreate;                                      /* 15 */
    decltype(&OpcUa_P_Semaphore_Create) SemaphoreCreate;                            /* 16 */
    decltype(&OpcUa_P_Semaphore_Delete) SemaphoreDelete;                            /* 17 */
    decltype(&OpcUa_P_Semaphore_Wait) SemaphoreWait;                                /* 18 */
    decltype(&OpcUa_P_Semaphore_TimedWait) SemaphoreTimedWait;                      /* 19 */
    decltype(&OpcUa_P_Semaphore_Post) SemaphorePost;                                /* 20 */
    decltype(&OpcUa_P_Thread_Create) ThreadCreate;                                  /* 21 */
    decltype(&OpcUa_P_Thread_Delete) ThreadDelete;                                  /* 22 */
    decltype(&OpcUa_P_Thread_Start) ThreadStart;                                    /* 23 */
    decltype(&OpcUa_P_Thread_Sleep) ThreadSleep;                                    /* 24 */
    decltype(&OpcUa_P_Thread_GetCurrentThreadId) ThreadGetCurrentId;               /* 25 */
    decltype(&OpcUa_P_Trace) Trace;                                                 /* 26 */
    decltype(&OpcUa_P_Trace_Initialize) TraceInitialize;                            /* 27 */
    decltype(&OpcUa_P_Trace_Clear) TraceClear;                                      /* 28 */
    decltype(&OpcUa_P_String_strncpy) StrnCpy;                                      /* 29 */
    decltype(&OpcUa_P_String_strncat) StrnCat;                                      /* 30 */
    decltype(&OpcUa_P_String_strlen) StrLen;                                        /* 31 */
    decltype(&OpcUa_P_String_strncmp) StrnCmp;                                      /* 32 */
    decltype(&OpcUa_P_String_strnicmp) StrniCmp;                                    /* 33 */
    decltype(&OpcUa_P_String_vsnprintf) StrVsnPrintf;                               /* 34 */
    decltype(&OpcUa_P_QSort) QSort;                                                 /* 35 */
    decltype(&OpcUa_P_BSearch) BSearch;                                             /* 36 */
    decltype(&OpcUa_P_GetLastError) GetLastError;                                   /* 37 */
    /* The 32 bits wrap after about 49.7 days. Unsigned subtraction bridges this: from 0xFFFFFFF0
       to 0x00000010 the difference is 32 ms, whereas a plain "greater than" would give the wrong
       order. */
    decltype(&OpcUa_P_GetTickCount) GetTickCount;                                   /* 38 */
    decltype(&OpcUa_P_CharAToInt) CharToInt;                                        /* 39 */
    decltype(&OpcUa_P_Socket_InetAddr) SocketInetAddr;                              /* 40 */
    decltype(&OpcUa_P_SocketManager_Create) SocketManagerCreate;                    /* 41 */
    decltype(&OpcUa_P_SocketManager_Delete) SocketManagerDelete;                    /* 42 */
    decltype(&OpcUa_P_SocketManager_CreateServer) SocketManagerCreateServer;        /* 43 */
    decltype(&OpcUa_P_SocketManager_CreateClient) SocketManagerCreateClient;        /* 44 */
    decltype(&OpcUa_P_SocketManager_CreateSslServer) SocketManagerCreateSslServer;  /* 45 */
    decltype(&OpcUa_P_SocketManager_CreateSslClient) SocketManagerCreateSslClient;  /* 46 */
    decltype(&OpcUa_P_SocketManager_SignalEvent) SocketManagerSignalEvent;          /* 47 */
    decltype(&OpcUa_P_SocketManager_ServeLoop) SocketManagerServeLoop;              /* 48 */
    decltype(&OpcUa_P_Socket_Read) SocketRead;                                      /* 49 */
    decltype(&OpcUa_P_Socket_Write) SocketWrite;                                    /* 50 */
    decltype(&OpcUa_P_Socket_Close) SocketClose;                                    /* 51 */
    decltype(&OpcUa_P_Socket_GetPeerInfo) SocketGetPeerInfo;                        /* 52 */
    decltype(&OpcUa_P_Socket_GetLastError) SocketGetLastError;                      /* 53 */
    decltype(&OpcUa_P_Socket_SetUserData) SocketSetUserData;                        /* 54 */
    /* OpcUa_P_Initialize itself calls only the OpenSSL and timer start-up; the network start-up is
       reached through this slot. */
    decltype(&OpcUa_P_Socket_InitializeNetwork) NetworkInitialize;                  /* 55 */
    decltype(&OpcUa_P_Socket_CleanupNetwork) NetworkCleanup;                        /* 56 */
    decltype(&OpcUa_P_CryptoFactory_CreateCryptoProvider) CreateCryptoProvider;     /* 57 */
    decltype(&OpcUa_P_CryptoFactory_DeleteCryptoProvider) DeleteCryptoProvider;     /* 58 */
    decltype(&OpcUa_P_PKIFactory_CreatePKIProvider) CreatePKIProvider;              /* 59 */
    decltype(&OpcUa_P_PKIFactory_DeletePKIProvider) DeletePKIProvider;              /* 60 */
    decltype(&OpcUa_P_Timer_Create) TimerCreate;                                    /* 61 */
    decltype(&OpcUa_P_Timer_Delete) TimerDelete;                                    /* 62 */
    /* OpcUa_P_Clean calls the same function again, so it has to bear a second call after the
       timers are already gone. */
    decltype(&OpcUa_P_Timer_CleanupTimers) TimerCleanup;                            /* 63 */
    /* OpcUa_P_Clean frees the OpenSSL state of its own calling thread only; other threads come
       through here before they end. */
    decltype(&OpcUa_P_OpenSSL_Thread_Cleanup) OpenSSLThreadCleanup;                 /* 64 */
    /* Optional extra seed: start-up does not call it, and a count of 0 succeeds without doing
       anything. Positions count from 0, so slot 65 is the last of the 66. */
    decltype(&OpcUa_P_OpenSSL_SeedPRNG) OpenSSLSeedPRNG;                            /* 65 */
} OpcUa_Port_CallTable;

/* Stops the build when a member is added or dropped without changing the slot count: 66 slots make
   528 bytes with 8-byte pointers. Two swapped members keep the size and go unnoticed here, so a
   new order has to be checked by hand. */
static_assert(sizeof(OpcUa_Port_CallTable) == OPCUA_P_CALLTABLE_SLOTS * sizeof(void*),
              "the stack addresses the call table by slot position");

/* Not const, because start-up and shutdown store the flag in it. Callers get the address of this
   one object, so overwriting a slot redirects it for everyone who uses the table. */
OPCUA_EXPORT extern OpcUa_Port_CallTable g_OpcUa_Port_CallTable;

/* Starts OpenSSL and the timers and hands out the table. BadInvalidArgument
 * for a null out; BadInvalidState while already initialised. A failure leaves
 * nothing started and the out unwritten. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Initialize(OpcUa_Port_CallTable** ppCallTable);

/* Takes the table back: stops any timers still running, cleans up OpenSSL,
 * clears the flag and nulls the caller's pointer. BadInvalidState for a null
 * caller's pointer or an uninitialised layer, BadInvalidArgument for a
 * pointer to anything but the platform's table. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Clean(OpcUa_Port_CallTable** ppCallTable);

OPCUA_END_EXTERN_C

#endif
