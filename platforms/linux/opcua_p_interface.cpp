/*
 * Holds the call table the stack works through and switches the platform layer on and off.
 * Start-up brings up OpenSSL, then the timers, sets the flag in slot 1 and lends out the table's
 * address. Shutdown takes that same pointer back and undoes the steps in reverse order. The flag
 * is read and written without a lock, so the two calls rely on not overlapping.
 */
#include "opcua_p_interface.h"

// The initialisers are positional and must follow the order of the struct's members. Swapping two
// entries with the same signature, such as mutex lock and unlock, still compiles but sends calls
// to the wrong function.
OpcUa_Port_CallTable g_OpcUa_Port_CallTable = {
    OpcUa_Null, /* handle */
    0,          /* not initialised */
    OpcUa_P_Memory_Alloc,
    OpcUa_P_Memory_Free,
    OpcUa_P_Memory_ReAlloc,
    OpcUa_P_Memory_MemCpy,
    OpcUa_Null, /* reserved */
    OpcUa_P_DateTime_UtcNow,
    OpcUa_P_DateTime_GetTimeOfDay,
    OpcUa_P_DateTime_GetStringFromDateTime,
    OpcUa_P_DateTime_GetDateTimeFromString,
    OpcUa_P_Mutex_CreateImp,
    OpcUa_P_Mutex_DeleteImp,
    OpcUa_P_Mutex_LockImp,
    OpcUa_P_Mutex_UnlockImp,
    OpcUa_P_Guid_Create,
    OpcUa_P_Semaphore_Create,
    OpcUa_P_Semaphore_Delete,
    OpcUa_P_Semaphore_Wait,
    OpcUa_P_Semaphore_TimedWait,
    OpcUa_P_Semaphore_Post,
    OpcUa_P_Thread_Create,
    OpcUa_P_Thread_Delete,
    OpcUa_P_Thread_Start,
    OpcUa_P_Thread_Sleep,
    OpcUa_P_Thread_GetCurrentThreadId,
    OpcUa_P_Trace,
    OpcUa_P_Trace_Initialize,
    OpcUa_P_Trace_Clear,
    OpcUa_P_String_strncpy,
    OpcUa_P_String_strncat,
    OpcUa_P_String_strlen,
    OpcUa_P_String_strncmp,
    OpcUa_P_String_strnicmp,
    OpcUa_P_String_vsnprintf,
    OpcUa_P_QSort,
    OpcUa_P_BSearch,
    OpcUa_P_GetLastError,
    OpcUa_P_GetTickCount,
    OpcUa_P_CharAToInt,
    OpcUa_P_Socket_InetAddr,
    OpcUa_P_SocketManager_Create,
    OpcUa_P_SocketManager_Delete,
    OpcUa_P_SocketManager_CreateServer,
    OpcUa_P_SocketManager_CreateClient,
    OpcUa_P_SocketManager_CreateSslServer,
    OpcUa_P_SocketManager_CreateSslClient,
    OpcUa_P_SocketManager_SignalEvent,
    OpcUa_P_SocketManager_ServeLoop,
    OpcUa_P_Socket_Read,
    OpcUa_P_Socket_Write,
    OpcUa_P_Socket_Close,
    OpcUa_P_Socket_GetPeerInfo,
    OpcUa_P_Socket_GetLastError,
    OpcUa_P_Socket_SetUserData,
    OpcUa_P_Socket_InitializeNetwork,
    OpcUa_P_Socket_CleanupNetwork,
    OpcUa_P_CryptoFactory_CreateCryptoProvider,
    OpcUa_P_CryptoFactory_DeleteCryptoProvider,
    OpcUa_P_PKIFactory_CreatePKIProvider,
    OpcUa_P_PKIFactory_DeletePKIProvider,
    OpcUa_P_Timer_Create,
    OpcUa_P_Timer_Delete,
    OpcUa_P_Timer_CleanupTimers,
    OpcUa_P_OpenSSL_Thread_Cleanup,
    OpcUa_P_OpenSSL_SeedPRNG,
};

OpcUa_StatusCode OpcUa_P_Initialize(OpcUa_Port_CallTable** ppCallTable)
{
    if (ppCallTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // A second start is refused, not counted, so a single shutdown ends the layer.
    if (g_OpcUa_Port_CallTable.uInitialized != 0)
    {
        return OpcUa_BadInvalidState;
    }
    OpcUa_StatusCode uStatus = OpcUa_P_OpenSSL_Initialize();
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = OpcUa_P_InitializeTimers();
    if (OpcUa_IsBad(uStatus))
    {
        // OpenSSL is already up at this point and is undone here; the flag is still 0, so a later
        // call may try again.
        OpcUa_P_OpenSSL_Cleanup();
        return uStatus;
    }
    // Set only after both start-ups succeeded, so the flag does not announce a half-started layer.
    g_OpcUa_Port_CallTable.uInitialized = 1;
    *ppCallTable = &g_OpcUa_Port_CallTable;
    return uStatus;
}

OpcUa_StatusCode OpcUa_P_Clean(OpcUa_Port_CallTable** ppCallTable)
{
    if (ppCallTable == OpcUa_Null || *ppCallTable == OpcUa_Null)
    {
        return OpcUa_BadInvalidState;
    }
    // Compares addresses, not contents: a copy of the table is refused.
    if (*ppCallTable != &g_OpcUa_Port_CallTable)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (g_OpcUa_Port_CallTable.uInitialized == 0)
    {
        return OpcUa_BadInvalidState;
    }
    /* The stack's clear normally stopped the timers already; when it did not,
     * a later initialisation would otherwise start a second timer thread and
     * lose the first. */
    OpcUa_P_Timer_CleanupTimers();
    OpcUa_P_OpenSSL_Cleanup();
    // Cleared last; the next OpcUa_P_Initialize then passes its check and starts both parts again.
    g_OpcUa_Port_CallTable.uInitialized = 0;
    *ppCallTable = OpcUa_Null;
    return OpcUa_Good;
}
