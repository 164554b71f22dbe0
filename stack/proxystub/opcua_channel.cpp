/* The client channel and its completion record. */
#include "opcua_channel.h"

#include <cstring>

#include "nalto_log.h"
#include "opcua_binarydecoder.h"
#include "opcua_binaryencoder.h"
#include "opcua_httpsconnection.h"
#include "opcua_memory.h"
#include "opcua_messagecontext.h"
#include "opcua_proxystub.h"
#include "opcua_standardstatus.h"
#include "opcua_statuscodes.h"
#include "opcua_tcpconnection.h"
#include "opcua_thread.h"
#include "opcua_types.h"
#include "opcua_utilities.h"

#include "opcua_secureconnection.h"
#include "opcua_clientsecuritysettings.h"

namespace {

bool HasPrefix(const OpcUa_CharA* sText, const char* sPrefix)
{
    if (sText == OpcUa_Null)
    {
        return false;
    }
    for (; *sPrefix != '\0'; ++sPrefix, ++sText)
    {
        char c = *sText;
        if (c >= 'A' && c <= 'Z')
        {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != *sPrefix)
        {
            return false;
        }
    }
    return true;
}

bool IsTcpUrl(const OpcUa_CharA* sUrl)
{
    return HasPrefix(sUrl, "opc.tcp:");
}

bool IsHttpsUrl(const OpcUa_CharA* sUrl)
{
    return HasPrefix(sUrl, "https:");
}

/* A counted reference to the channel's connections, taken under the channel
 * mutex and used after releasing it. */
struct ConnectionRef
{
    // Stays null for HTTPS, where CreateConnectionsByScheme makes a single connection without a
    // separate transport.
    OpcUa_Connection* Transport = OpcUa_Null;
    OpcUa_Connection* Connection = OpcUa_Null;
};

// Pointers and count are taken in one hold of the mutex; otherwise DetachConnectionsLocked could
// see 0 users and let a connection just copied here be deleted. A good answer must be paired with
// ReleaseConnection; a bad one has counted nothing and must not be.
OpcUa_StatusCode AcquireConnection(OpcUa_InternalChannel* pChannel, ConnectionRef* pRef)
{
    OpcUa_Mutex_Lock(pChannel->Mutex);
    if (pChannel->Connection == OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        return OpcUa_BadServerNotConnected;
    }
    pRef->Transport = pChannel->TransportConnection;
    pRef->Connection = pChannel->Connection;
    pChannel->ConnectionUsers++;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return OpcUa_Good;
}

// After this the copied pointers may be deleted at any moment, so it comes after the last use of
// the reference.
void ReleaseConnection(OpcUa_InternalChannel* pChannel)
{
    OpcUa_Mutex_Lock(pChannel->Mutex);
    pChannel->ConnectionUsers--;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
}

/* Takes the connections out of the record and waits until no call uses
 * them; the caller holds the mutex once and gets it back held once. Nobody
 * can take a new reference meanwhile, since the record holds none. */
void DetachConnectionsLocked(OpcUa_InternalChannel* pChannel, ConnectionRef* pRef)
{
    // Ends a timed connect too: ConnectTimerCallback then finds nothing pending and only removes
    // its timer.
    pChannel->ConnectPending = OpcUa_False;
    pRef->Transport = pChannel->TransportConnection;
    pRef->Connection = pChannel->Connection;
    pChannel->TransportConnection = OpcUa_Null;
    pChannel->Connection = OpcUa_Null;
    // Polls in steps of 1 ms with the mutex released, since ReleaseConnection needs it to lower
    // the count. The calling thread must not hold a reference itself, or the count never reaches
    // 0. There is no time limit: a call that stays in the connection holds this up.
    while (pChannel->ConnectionUsers > 0)
    {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        OpcUa_Thread_Sleep(1);
        OpcUa_Mutex_Lock(pChannel->Mutex);
    }
}

/* Deletes detached connections; never under the channel mutex, since the
 * transport's delete waits for its socket thread, which may be waiting for
 * the channel mutex in an event. The transport goes first: the connection
 * above it receives its events until then. */
void DeleteConnections(ConnectionRef* pRef)
{
    OpcUa_Connection_Delete(&pRef->Transport);
    OpcUa_Connection_Delete(&pRef->Connection);
}

// Puts the secure connection on top of the transport. It is given the channel's own encoder and
// decoder, which is why ClearChannel deletes the connections before those two.
OpcUa_StatusCode CreateSecureConnection(OpcUa_InternalChannel* pChannel, OpcUa_Connection* pTransport,
                                        OpcUa_Connection** ppConnection)
{
    OpcUa_StatusCode uStatus =
        OpcUa_SecureConnection_Create(pTransport, pChannel->Encoder, pChannel->Decoder,
                                      &OpcUa_ProxyStub_g_NamespaceUris, &OpcUa_ProxyStub_g_EncodeableTypes,
                                      ppConnection);
    if (OpcUa_IsBad(uStatus) && *ppConnection != OpcUa_Null)
    {
        /* a half-made connection is its owner's to delete */
        OpcUa_Connection_Delete(ppConnection);
    }
    return uStatus;
}

OpcUa_StatusCode CreateConnectionsByScheme(OpcUa_InternalChannel* pChannel, const OpcUa_CharA* sUrl,
                                           OpcUa_Connection** ppTransport, OpcUa_Connection** ppConnection)
{
    if (IsTcpUrl(sUrl))
    {
        OpcUa_StatusCode uStatus = OpcUa_TcpConnection_Create(ppTransport);
        if (OpcUa_IsGood(uStatus))
        {
            uStatus = CreateSecureConnection(pChannel, *ppTransport, ppConnection);
        }
        if (OpcUa_IsBad(uStatus))
        {
            OpcUa_Connection_Delete(ppTransport);
        }
        return uStatus;
    }
    // Everything not TCP is HTTPS here, because BeginConnectWith has refused other schemes;
    // ppTransport stays as it was.
    return OpcUa_HttpsConnection_Create(ppConnection);
}

void InitializeContext(OpcUa_MessageContext* pContext)
{
    OpcUa_MessageContext_Initialize(pContext);
    pContext->NamespaceUris = &OpcUa_ProxyStub_g_NamespaceUris;
    pContext->KnownTypes = &OpcUa_ProxyStub_g_EncodeableTypes;
}

/* Removes the channel callback if it is still the given one; a completion
 * record must never stay reachable after it was deleted. Under the mutex,
 * which the events hold while they call the channel callback. */
void ForgetCallback(OpcUa_InternalChannel* pChannel, OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                    OpcUa_Void* pCallbackData)
{
    OpcUa_Mutex_Lock(pChannel->Mutex);
    // Function and data must both match: blocking connects share OpcUa_Channel_OnConnectCompleted,
    // and just the completion record tells them apart. A callback installed since then stays.
    if (pChannel->Callback == pfnCallback && pChannel->CallbackData == pCallbackData)
    {
        pChannel->Callback = OpcUa_Null;
        pChannel->CallbackData = OpcUa_Null;
    }
    OpcUa_Mutex_Unlock(pChannel->Mutex);
}

// Empties a channel in the order its parts depend on each other: timer, connections, coders,
// mutex. It also serves a half-made channel from OpcUa_Channel_Create, whose members are null
// where creation did not get to them. Freeing the memory is left to the caller.
void ClearChannel(OpcUa_InternalChannel* pChannel)
{
    ConnectionRef ref;
    if (pChannel->Mutex != OpcUa_Null)
    {
        /* First the connect timer, outside the mutex: its deletion waits for
         * a run of its callback, which takes the mutex. */
        OpcUa_Mutex_Lock(pChannel->Mutex);
        // Whoever takes the handle out of the record deletes it. ConnectTimerCallback compares its
        // handle with the record, sees the null and leaves the timer to this function, so it is
        // deleted once.
        OpcUa_Timer timer = pChannel->ConnectTimer;
        pChannel->ConnectTimer = OpcUa_Null;
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        if (timer != OpcUa_Null)
        {
            OpcUa_Timer_Delete(&timer);
        }
        OpcUa_Mutex_Lock(pChannel->Mutex);
        DetachConnectionsLocked(pChannel, &ref);
        pChannel->Callback = OpcUa_Null;
        pChannel->CallbackData = OpcUa_Null;
        OpcUa_Mutex_Unlock(pChannel->Mutex);
    }
    else
    {
        ref.Transport = pChannel->TransportConnection;
        ref.Connection = pChannel->Connection;
        pChannel->TransportConnection = OpcUa_Null;
        pChannel->Connection = OpcUa_Null;
    }
    DeleteConnections(&ref);
    if (pChannel->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Lock(pChannel->Mutex);
    }
    OpcUa_Encoder_Delete(&pChannel->Encoder);
    OpcUa_Decoder_Delete(&pChannel->Decoder);
    OpcUa_String_Clear(&pChannel->Url);
    if (pChannel->Mutex != OpcUa_Null)
    {
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        OpcUa_Mutex_Delete(&pChannel->Mutex);
    }
}

/* Begins a request on the connection and encodes the message into it. */
OpcUa_StatusCode EncodeRequest(OpcUa_InternalChannel* pChannel, OpcUa_Connection* pConnection, OpcUa_Void* pRequest,
                               OpcUa_EncodeableType* pRequestType, OpcUa_OutputStream** ppStream)
{
    // May leave a begun stream in *ppStream together with a bad status; the caller must then pass
    // it to AbandonRequest.
    OpcUa_StatusCode uStatus = OpcUa_Connection_BeginSendRequest(pConnection, ppStream);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    if (pChannel->Encoder == OpcUa_Null || pChannel->Encoder->Open == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_MessageContext context;
    InitializeContext(&context);
    OpcUa_Handle hContext = OpcUa_Null;
    uStatus = pChannel->Encoder->Open(pChannel->Encoder, *ppStream, &context, &hContext);
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = pChannel->Encoder->WriteMessage(hContext, pRequest, pRequestType);
        OpcUa_Encoder_Close(pChannel->Encoder, &hContext);
    }
    OpcUa_MessageContext_Clear(&context);
    return uStatus;
}

/* Gives up a request that was begun and not handed over. */
void AbandonRequest(OpcUa_Connection* pConnection, OpcUa_StatusCode uStatus, OpcUa_OutputStream** ppStream)
{
    // Asks the connection to take the stream back first; a stream that is still set afterwards is
    // closed and deleted here, so it is not left behind in either case. A request that failed
    // before a stream existed needs neither step.
    if (*ppStream != OpcUa_Null)
    {
        OpcUa_Connection_AbortSendRequest(pConnection, uStatus, OpcUa_Null, ppStream);
    }
    if (*ppStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(*ppStream);
        OpcUa_Stream_Delete(ppStream);
    }
}

/* The common steps of both invoke forms; on failure the state is deleted. */
OpcUa_StatusCode SendRequest(OpcUa_InternalChannel* pChannel, OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                             OpcUa_AsyncCallState* pState)
{
    // Holds a counted reference for the whole send, so a parallel connect or delete waits in
    // DetachConnectionsLocked until the stream is dealt with.
    ConnectionRef ref;
    OpcUa_StatusCode uStatus = AcquireConnection(pChannel, &ref);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* every request record begins with its header */
    OpcUa_UInt32 uTimeout = static_cast<OpcUa_RequestHeader*>(pRequest)->TimeoutHint;
    OpcUa_OutputStream* pStream = OpcUa_Null;
    uStatus = EncodeRequest(pChannel, ref.Connection, pRequest, pRequestType, &pStream);
    if (OpcUa_IsNotBad(uStatus))
    {
        // With a status that is not bad, pState now belongs to OpcUa_Channel_OnResponse, which can
        // run on another thread before this call returns and, in the asynchronous form, deletes
        // the record. So pState is not touched below. With a bad status it stays with the invoke
        // functions, which delete it.
        uStatus = OpcUa_Connection_EndSendRequest(ref.Connection, &pStream, uTimeout, OpcUa_Channel_OnResponse, pState);
    }
    if (OpcUa_IsBad(uStatus))
    {
        AbandonRequest(ref.Connection, uStatus, &pStream);
    }
    else if (pStream != OpcUa_Null)
    {
        OpcUa_Stream_Delete(&pStream);
    }
    ReleaseConnection(pChannel);
    return uStatus;
}

} // namespace

/*============================================================================
 * Completion record
 *===========================================================================*/
OpcUa_StatusCode OpcUa_AsyncCallState_Create(OpcUa_Channel hChannel, OpcUa_Void* pReference1, OpcUa_Void* pReference2,
                                             OpcUa_AsyncCallState** ppState)
{
    if (ppState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *ppState = OpcUa_Null;
    auto* pState = static_cast<OpcUa_AsyncCallState*>(OpcUa_Memory_Alloc(sizeof(OpcUa_AsyncCallState)));
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadOutOfMemory;
    }
    memset(pState, 0, sizeof(*pState));
    pState->Channel = hChannel;
    pState->Reference1 = pReference1;
    pState->Reference2 = pReference2;
    // This value doubles as the "not completed yet" mark on which
    // OpcUa_AsyncCallState_WaitForCompletion loops, so a completion must bring a different status.
    pState->Status = OpcUa_BadWaitingForResponse;
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pState->WaitMutex);
    if (OpcUa_IsNotBad(uStatus))
    {
        // Starts at 0, so a wait blocks until the completion posts; a post made before the wait
        // begins is kept.
        uStatus = OpcUa_Semaphore_Create(&pState->WaitSemaphore, 0, 1);
    }
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_AsyncCallState_Delete(&pState);
        return uStatus;
    }
    *ppState = pState;
    return OpcUa_Good;
}

// Does not free ResponseData: whoever finishes the call has to take the response out or delete it
// first, as OpcUa_Channel_InvokeService and OpcUa_Channel_OnResponse do.
OpcUa_Void OpcUa_AsyncCallState_Delete(OpcUa_AsyncCallState** ppState)
{
    if (ppState == OpcUa_Null || *ppState == OpcUa_Null)
    {
        return;
    }
    OpcUa_AsyncCallState* pState = *ppState;
    *ppState = OpcUa_Null;
    if (pState->WaitMutex != OpcUa_Null)
    {
        OpcUa_Mutex_Delete(&pState->WaitMutex);
    }
    if (pState->WaitSemaphore != OpcUa_Null)
    {
        OpcUa_Semaphore_Delete(&pState->WaitSemaphore);
    }
    OpcUa_Memory_Free(pState);
}

OpcUa_StatusCode OpcUa_AsyncCallState_SignalCompletion(OpcUa_AsyncCallState* pState, OpcUa_StatusCode uStatus)
{
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Status and post are one step under WaitMutex. A waiter has to take that mutex before it can
    // return and delete the record, so it cannot slip in between the two.
    OpcUa_Mutex_Lock(pState->WaitMutex);
    pState->Status = uStatus;
    OpcUa_Semaphore_Post(pState->WaitSemaphore, 1);
    OpcUa_Mutex_Unlock(pState->WaitMutex);
    return OpcUa_Good;
}

// Blocks until Status is no longer OpcUa_BadWaitingForResponse, or until uTimeout milliseconds
// have passed; 0 means no limit. A completion that came before the call is returned without
// touching the semaphore. The answer is the completion's status, or BadTimeout, or the failure of
// the wait itself.
OpcUa_StatusCode OpcUa_AsyncCallState_WaitForCompletion(OpcUa_AsyncCallState* pState, OpcUa_UInt32 uTimeout)
{
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    const OpcUa_UInt32 uStart = OpcUa_GetTickCount();
    OpcUa_Mutex_Lock(pState->WaitMutex);
    while (pState->Status == OpcUa_BadWaitingForResponse)
    {
        OpcUa_UInt32 uWait = 0xFFFFFFFFu;
        bool bExpired = false;
        if (uTimeout != 0)
        {
            /* unsigned difference: right across the tick count's wrap */
            const OpcUa_UInt32 uElapsed = OpcUa_GetTickCount() - uStart;
            // Started at tick 0xFFFFFF00 and checked at tick 0x100, the difference is 0x200, so
            // 512 ms have passed; a uTimeout of 2000 then leaves a wait of 1488. Recomputing this
            // in each round keeps the limit for the whole call, not for a single wait.
            bExpired = uElapsed >= uTimeout;
            uWait = bExpired ? 0 : uTimeout - uElapsed;
        }
        if (bExpired)
        {
            // Marks the record as given up; the caller still owns it and has to make it
            // unreachable before deleting it.
            pState->Status = OpcUa_BadOperationAbandoned;
            OpcUa_Mutex_Unlock(pState->WaitMutex);
            return OpcUa_BadTimeout;
        }
        // The completion needs this mutex to store its status, so it must be free during the wait.
        OpcUa_Mutex_Unlock(pState->WaitMutex);
        const OpcUa_StatusCode uWaitStatus = OpcUa_Semaphore_TimedWait(pState->WaitSemaphore, uWait);
        OpcUa_Mutex_Lock(pState->WaitMutex);
        if (uWaitStatus == OpcUa_GoodNonCriticalTimeout)
        {
            if (pState->Status != OpcUa_BadWaitingForResponse)
            {
                /* completed just as the wait ran out */
                break;
            }
            pState->Status = OpcUa_BadOperationAbandoned;
            OpcUa_Mutex_Unlock(pState->WaitMutex);
            return OpcUa_BadTimeout;
        }
        if (OpcUa_IsBad(uWaitStatus))
        {
            OpcUa_Mutex_Unlock(pState->WaitMutex);
            return uWaitStatus;
        }
    }
    const OpcUa_StatusCode uStatus = pState->Status;
    OpcUa_Mutex_Unlock(pState->WaitMutex);
    return OpcUa_MaskedStatus(uStatus);
}

/*============================================================================
 * Create and delete
 *===========================================================================*/
OpcUa_StatusCode OpcUa_Channel_Create(OpcUa_Channel* phChannel, OpcUa_UInt32 eSerializerType)
{
    if (phChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    *phChannel = OpcUa_Null;
    // Counted before anything else and taken back on both failure paths; a created channel gives
    // it back in OpcUa_Channel_Delete.
    OpcUa_ProxyStub_RegisterChannel();
    auto* pChannel = static_cast<OpcUa_InternalChannel*>(OpcUa_Memory_Alloc(sizeof(OpcUa_InternalChannel)));
    if (pChannel == OpcUa_Null)
    {
        OpcUa_ProxyStub_DeRegisterChannel();
        return OpcUa_BadOutOfMemory;
    }
    memset(pChannel, 0, sizeof(*pChannel));
    OpcUa_String_Initialize(&pChannel->Url);
    OpcUa_StatusCode uStatus = OpcUa_Mutex_Create(&pChannel->Mutex);
    if (OpcUa_IsNotBad(uStatus) && eSerializerType != OpcUa_Channel_SerializerType_Binary)
    {
        uStatus = OpcUa_BadNotSupported;
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_BinaryEncoder_Create(&pChannel->Encoder);
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_BinaryDecoder_Create(&pChannel->Decoder);
    }
    if (OpcUa_IsBad(uStatus))
    {
        ClearChannel(pChannel);
        OpcUa_Memory_Free(pChannel);
        OpcUa_ProxyStub_DeRegisterChannel();
        return uStatus;
    }
    *phChannel = pChannel;
    return OpcUa_Good;
}

// Deregisters last, because ClearChannel still uses the stack's timers, mutexes and memory. It
// must not be called from the channel's own state callback: OpcUa_Channel_OnConnectionEvent runs
// that callback with the mutex held and unlocks it afterwards, on a channel that would be gone.
OpcUa_Void OpcUa_Channel_Delete(OpcUa_Channel* phChannel)
{
    if (phChannel == OpcUa_Null || *phChannel == OpcUa_Null)
    {
        return;
    }
    OpcUa_InternalChannel* pChannel = *phChannel;
    *phChannel = OpcUa_Null;
    ClearChannel(pChannel);
    OpcUa_Memory_Free(pChannel);
    OpcUa_ProxyStub_DeRegisterChannel();
}

// Replaces the choice by URL scheme with the caller's function; null brings that choice back and
// drops the data pointer too. It is read at the next connect, so connections already made stay as
// they are.
OpcUa_StatusCode OpcUa_Channel_SetConnectionFactory(OpcUa_Channel hChannel,
                                                    OpcUa_Channel_PfnCreateConnections* pfnCreate,
                                                    OpcUa_Void* pFactoryData)
{
    if (hChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(hChannel->Mutex);
    hChannel->CreateConnections = pfnCreate;
    hChannel->CreateConnectionsData = pfnCreate != OpcUa_Null ? pFactoryData : OpcUa_Null;
    OpcUa_Mutex_Unlock(hChannel->Mutex);
    return OpcUa_Good;
}

/*============================================================================
 * Connecting
 *===========================================================================*/
namespace {

/* Runs on the stack's timer thread (under the timers' lock, which comes
 * before a connection's and the channel's locks) once the network timeout
 * of an asynchronous connect has passed. A connect still waiting for its
 * first event is disconnected and reported Disconnected with BadTimeout;
 * otherwise the timer only goes. */
OpcUa_StatusCode ConnectTimerCallback(OpcUa_Void* pvCallbackData, OpcUa_Timer hTimer, OpcUa_UInt32 msecElapsed)
{
    (void)msecElapsed;
    auto* pChannel = static_cast<OpcUa_InternalChannel*>(pvCallbackData);
    OpcUa_Mutex_Lock(pChannel->Mutex);
    if (pChannel->ConnectTimer != hTimer)
    {
        /* taken by a new connect or the channel's deletion, which deletes it */
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        return OpcUa_Good;
    }
    // From here this run owns the timer: with the handle out of the record, neither ClearChannel
    // nor ArmConnectTimer will delete it, so the deletion below has to.
    pChannel->ConnectTimer = OpcUa_Null;
    OpcUa_Connection* pConnection = OpcUa_Null;
    // The connection is compared as well as the flag, since a newer connect may be pending on this
    // channel while this timer was armed for an older one.
    if (pChannel->ConnectPending && pChannel->Connection != OpcUa_Null &&
        pChannel->Connection == pChannel->ConnectTimerConnection)
    {
        pChannel->ConnectPending = OpcUa_False;
        pConnection = pChannel->Connection;
        // Counted by hand because the mutex is already held; it keeps the connection alive for the
        // calls made below without the mutex.
        pChannel->ConnectionUsers++;
    }
    const OpcUa_UInt32 uTimeout = pChannel->NetworkTimeout;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    OpcUa_Timer timer = hTimer;
    // Timers repeat, so this one is deleted on its first matching run; outside the mutex, like the
    // other timer deletions here.
    OpcUa_Timer_Delete(&timer);
    if (pConnection != OpcUa_Null)
    {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Stack,
                  "channel: the connect got no answer within the network timeout of " << uTimeout
                                                                                     << " ms; disconnecting");
        OpcUa_Connection_Disconnect(pConnection, OpcUa_False);
        // Reported from here so that the application gets BadTimeout.
        // OpcUa_Channel_OnConnectionEvent drops the callback with this event, so a later
        // Disconnected from the connection itself finds it gone.
        OpcUa_Channel_OnConnectionEvent(pConnection, pChannel, OpcUa_ConnectionEvent_Disconnected, OpcUa_Null,
                                        OpcUa_BadTimeout);
        ReleaseConnection(pChannel);
    }
    return OpcUa_Good;
}

/* Arms the connect timer of a connect that has started; a timer that cannot
 * be made leaves the connect without a limit, as the log says. */
void ArmConnectTimer(OpcUa_InternalChannel* pChannel, OpcUa_Connection* pConnection, OpcUa_UInt32 nNetworkTimeout)
{
    // Runs after the connect has started, so the outcome may already be in, and the timer may even
    // fire before its handle is stored. Such an early run sees a foreign handle, returns, and the
    // repeating timer comes again.
    OpcUa_Timer timer = OpcUa_Null;
    const OpcUa_StatusCode uStatus =
        OpcUa_Timer_Create(&timer, nNetworkTimeout, ConnectTimerCallback, OpcUa_Null, pChannel);
    if (OpcUa_IsBad(uStatus))
    {
        NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Stack,
                  "channel: no timer for the connect's network timeout (status " << uStatus << ")");
        return;
    }
    OpcUa_Mutex_Lock(pChannel->Mutex);
    OpcUa_Timer previous = pChannel->ConnectTimer;
    // Keeps the timer just for the connect it was made for: still pending and still on the same
    // connection.
    if (pChannel->ConnectPending && pChannel->Connection == pConnection)
    {
        pChannel->ConnectTimer = timer;
        pChannel->ConnectTimerConnection = pConnection;
    }
    else
    {
        /* answered, replaced or deleted meanwhile: nothing left to time */
        pChannel->ConnectTimer = OpcUa_Null;
        // The mutex is let go around the deletion, which waits for a running callback that takes
        // it, and is taken again to meet the common unlock.
        OpcUa_Mutex_Unlock(pChannel->Mutex);
        OpcUa_Timer_Delete(&timer);
        OpcUa_Mutex_Lock(pChannel->Mutex);
    }
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    // Left over from an earlier connect that was answered or replaced before its timer ran out; it
    // is out of the record now, so nobody else deletes it.
    if (previous != OpcUa_Null)
    {
        OpcUa_Timer_Delete(&previous);
    }
}

OpcUa_StatusCode BeginConnectWith(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                  OpcUa_ByteString* pClientCertificate, OpcUa_ByteString* pClientPrivateKey,
                                  OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPKIConfig,
                                  OpcUa_String* pRequestedSecurityPolicyUri, OpcUa_Int32 nRequestedLifetime,
                                  OpcUa_UInt32 eMessageSecurityMode, OpcUa_UInt32 nNetworkTimeout,
                                  OpcUa_Channel_PfnConnectionStateChanged* pfnCallback, OpcUa_Void* pCallbackData,
                                  OpcUa_Boolean bTimed)
{
    // A network timeout of 0 is refused, since OpcUa_AsyncCallState_WaitForCompletion would take
    // it as no limit. The three byte strings have to be there in every mode, though they may be
    // empty in mode 1.
    if (hChannel == OpcUa_Null || sUrl == OpcUa_Null || pfnCallback == OpcUa_Null || nNetworkTimeout == 0 ||
        pClientCertificate == OpcUa_Null || pClientPrivateKey == OpcUa_Null || pServerCertificate == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (eMessageSecurityMode != 1 &&
        (pServerCertificate->Length <= 0 || pClientCertificate->Length <= 0 || pClientPrivateKey->Length <= 0))
    {
        return OpcUa_BadInvalidArgument;
    }
    // Applies to channels with their own connection factory too, as the factory is looked at
    // later.
    if (!IsTcpUrl(sUrl) && !IsHttpsUrl(sUrl))
    {
        return OpcUa_BadNotSupported;
    }
    OpcUa_InternalChannel* pChannel = hChannel;

    /* take the old connections out; they are deleted outside the mutex */
    ConnectionRef old;
    OpcUa_Mutex_Lock(pChannel->Mutex);
    // A failed copy is kept in uStatus and answered after the old connections are gone, so such a
    // call still ends the previous connection.
    OpcUa_StatusCode uStatus = OpcUa_String_AttachCopy(&pChannel->Url, sUrl);
    pChannel->NetworkTimeout = nNetworkTimeout;
    DetachConnectionsLocked(pChannel, &old);
    OpcUa_Channel_PfnCreateConnections* pfnCreate = pChannel->CreateConnections;
    OpcUa_Void* pFactoryData = pChannel->CreateConnectionsData;
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    DeleteConnections(&old);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }

    ConnectionRef made;
    if (pfnCreate != OpcUa_Null)
    {
        OpcUa_String url;
        OpcUa_String_Initialize(&url);
        OpcUa_String_AttachReadOnly(&url, sUrl);
        uStatus = pfnCreate(pChannel, pFactoryData, &url, &made.Transport, &made.Connection);
        // A factory may leave the transport null, but success without a connection is turned into
        // a failure; the code below uses the connection without a check.
        if (OpcUa_IsNotBad(uStatus) && made.Connection == OpcUa_Null)
        {
            uStatus = OpcUa_BadInternalError;
        }
    }
    else
    {
        uStatus = CreateConnectionsByScheme(pChannel, sUrl, &made.Transport, &made.Connection);
    }
    if (OpcUa_IsBad(uStatus))
    {
        DeleteConnections(&made);
        return uStatus;
    }

    OpcUa_ClientSecuritySettings settings;
    // Holds pointers to the caller's objects, not copies, and lives on this function's stack.
    memset(&settings, 0, sizeof(settings));
    settings.ClientCertificate = pClientCertificate;
    settings.ClientPrivateKey = pClientPrivateKey;
    settings.ServerCertificate = pServerCertificate;
    settings.PkiConfig = pPKIConfig;
    settings.RequestedSecurityPolicyUri = pRequestedSecurityPolicyUri;
    settings.RequestedLifetime = static_cast<OpcUa_UInt32>(nRequestedLifetime);
    settings.MessageSecurityMode = eMessageSecurityMode;

    ConnectionRef ref;
    OpcUa_Mutex_Lock(pChannel->Mutex);
    // The record is complete before OpcUa_Connection_Connect runs, because the first event can
    // arrive during that call: OpcUa_Channel_OnConnectionEvent drops events of a connection that
    // is not the channel's and needs the callback in place.
    pChannel->TransportConnection = made.Transport;
    pChannel->Connection = made.Connection;
    pChannel->Callback = pfnCallback;
    pChannel->CallbackData = pCallbackData;
    pChannel->ConnectPending = bTimed;
    ref = made;
    // Counted in the same hold of the mutex that publishes the connection, so a parallel delete
    // waits for the connect call below.
    pChannel->ConnectionUsers++;
    OpcUa_String url;
    OpcUa_String_Initialize(&url);
    // A private copy, as a parallel connect may replace pChannel->Url once the mutex is free.
    uStatus = OpcUa_String_StrnCpy(&url, &pChannel->Url, 0xFFFFFFFFu);
    OpcUa_Mutex_Unlock(pChannel->Mutex);

    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Connection_Connect(ref.Connection, &url, &settings, nNetworkTimeout,
                                           OpcUa_Channel_OnConnectionEvent, pChannel);
    }
    OpcUa_String_Clear(&url);
    if (OpcUa_IsNotBad(uStatus) && bTimed)
    {
        // Done before the reference is released, so the address compared in ArmConnectTimer cannot
        // meanwhile belong to a new connection at the same place.
        ArmConnectTimer(pChannel, ref.Connection, nNetworkTimeout);
    }
    ReleaseConnection(pChannel);
    // The failed connection itself stays in the channel until the next connect or the deletion
    // takes it out.
    if (OpcUa_IsBad(uStatus))
    {
        /* the caller hears of the failure from the answer; the callback it
         * gave must not be called later */
        ForgetCallback(pChannel, pfnCallback, pCallbackData);
    }
    return OpcUa_MaskedStatus(uStatus);
}

} // namespace

// pfnCallback runs with the channel mutex held and on whichever thread brings the event, the timer
// thread included, so it should return soon.
OpcUa_StatusCode OpcUa_Channel_BeginConnect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                            OpcUa_ByteString* pClientCertificate, OpcUa_ByteString* pClientPrivateKey,
                                            OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPKIConfig,
                                            OpcUa_String* pRequestedSecurityPolicyUri, OpcUa_Int32 nRequestedLifetime,
                                            OpcUa_UInt32 eMessageSecurityMode, OpcUa_UInt32 nNetworkTimeout,
                                            OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                            OpcUa_Void* pCallbackData)
{
    /* The outcome comes as an event: the network timeout bounds the wait for it. */
    return OpcUa_StatusCode_ToStandard(BeginConnectWith(hChannel, sUrl, pClientCertificate, pClientPrivateKey, pServerCertificate, pPKIConfig,
                            pRequestedSecurityPolicyUri, nRequestedLifetime, eMessageSecurityMode, nNetworkTimeout,
                            pfnCallback, pCallbackData, OpcUa_True));
}

// Translates a connection's events into channel events and runs the callback under the mutex.
// ForgetCallback depends on that: once it returns, no other thread is still inside a callback that
// uses the removed data.
OpcUa_StatusCode OpcUa_Channel_OnConnectionEvent(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                                 OpcUa_ConnectionEvent eEvent, OpcUa_InputStream** ppInputStream,
                                                 OpcUa_StatusCode uStatus)
{
    (void)ppInputStream;
    auto* pChannel = static_cast<OpcUa_InternalChannel*>(pCallbackData);
    if (pConnection == OpcUa_Null || pChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_StatusCode uResult = OpcUa_Good;
    OpcUa_Mutex_Lock(pChannel->Mutex);
    /* a connection that was replaced or is being deleted reaches nobody */
    if (pConnection == pChannel->Connection)
    {
        /* the connect's first event is its outcome: the time limit is over */
        pChannel->ConnectPending = OpcUa_False;
        OpcUa_Channel_PfnConnectionStateChanged* pfnCallback = pChannel->Callback;
        OpcUa_Void* pData = pChannel->CallbackData;
        switch (eEvent)
        {
        // The callback stays in place after a connect, so it also hears of the later end of the
        // connection.
        case OpcUa_ConnectionEvent_Connected:
            if (pfnCallback != OpcUa_Null)
            {
                uResult = pfnCallback(pChannel, pData, eOpcUa_Channel_Event_Connected,
                                      OpcUa_StatusCode_ToStandard(uStatus));
            }
            break;
        // An error ends the connection for the application just like a disconnect; both remove the
        // callback, so it hears of the end once.
        case OpcUa_ConnectionEvent_Disconnected:
        case OpcUa_ConnectionEvent_Error:
            if (pfnCallback != OpcUa_Null)
            {
                uResult = pfnCallback(pChannel, pData, eOpcUa_Channel_Event_Disconnected,
                                      OpcUa_StatusCode_ToStandard(uStatus));
            }
            /* unless the callback installed another one meanwhile */
            if (pChannel->Callback == pfnCallback && pChannel->CallbackData == pData)
            {
                pChannel->Callback = OpcUa_Null;
                pChannel->CallbackData = OpcUa_Null;
            }
            break;
        default:
            break;
        }
    }
    OpcUa_Mutex_Unlock(pChannel->Mutex);
    return uResult;
}

// Turns a channel event into the completion of a blocking connect. It runs under the channel mutex
// and takes WaitMutex inside it; the waiting side must therefore not take the channel mutex while
// it holds WaitMutex.
OpcUa_StatusCode OpcUa_Channel_OnConnectCompleted(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                  OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus)
{
    (void)hChannel;
    auto* pState = static_cast<OpcUa_AsyncCallState*>(pCallbackData);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (eEvent == eOpcUa_Channel_Event_Connected)
    {
        return OpcUa_AsyncCallState_SignalCompletion(pState, uStatus);
    }
    if (eEvent == eOpcUa_Channel_Event_Disconnected)
    {
        // The event's own status is dropped: a blocking connect that ends this way is completed
        // with BadDisconnect.
        return OpcUa_AsyncCallState_SignalCompletion(pState, OpcUa_BadDisconnect);
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_Connect(OpcUa_Channel hChannel, const OpcUa_CharA* sUrl,
                                       OpcUa_Channel_PfnConnectionStateChanged* pfnCallback, OpcUa_Void* pCallbackData,
                                       OpcUa_ByteString* pClientCertificate, OpcUa_ByteString* pClientPrivateKey,
                                       OpcUa_ByteString* pServerCertificate, OpcUa_Void* pPKIConfig,
                                       OpcUa_String* pRequestedSecurityPolicyUri, OpcUa_Int32 nRequestedLifetime,
                                       OpcUa_UInt32 eMessageSecurityMode, OpcUa_UInt32 nNetworkTimeout)
{
    if (hChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // The connect is the asynchronous one with a completion record as its callback data. After
    // success the record is exchanged for the caller's callback, which hears of later events but
    // not of this connect.
    OpcUa_AsyncCallState* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_AsyncCallState_Create(hChannel, OpcUa_Null, OpcUa_Null, &pState);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    /* Its own wait below bounds the connect: no timer of the asynchronous connect. */
    uStatus = BeginConnectWith(hChannel, sUrl, pClientCertificate, pClientPrivateKey, pServerCertificate, pPKIConfig,
                               pRequestedSecurityPolicyUri, nRequestedLifetime, eMessageSecurityMode, nNetworkTimeout,
                               OpcUa_Channel_OnConnectCompleted, pState, OpcUa_False);
    // BeginConnectWith has taken the callback out again or never installed it, so the record can
    // be deleted.
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_AsyncCallState_Delete(&pState);
        return OpcUa_StatusCode_ToStandard(uStatus);
    }
    uStatus = OpcUa_AsyncCallState_WaitForCompletion(pState, nNetworkTimeout);
    if (uStatus == OpcUa_BadTimeout)
    {
        /* the state goes away below: nothing may reach it afterwards */
        ForgetCallback(hChannel, OpcUa_Channel_OnConnectCompleted, pState);
        OpcUa_AsyncCallState_Delete(&pState);
        // Ends the attempt that is still open. This waits again for up to the network timeout:
        // with 5000 ms the two waits can add up to about 10000 ms.
        OpcUa_Channel_Disconnect(hChannel);
        return OpcUa_BadTimeout;
    }
    OpcUa_Mutex_Lock(hChannel->Mutex);
    // A Disconnected event between the wake-up and this lock has already removed the record's
    // callback; the caller's one is then not installed. Any other callback found here belongs to a
    // later call and is left alone.
    if (hChannel->Callback == OpcUa_Channel_OnConnectCompleted && hChannel->CallbackData == pState)
    {
        const bool bConnected = OpcUa_IsGood(uStatus);
        hChannel->Callback = bConnected ? pfnCallback : OpcUa_Null;
        hChannel->CallbackData = bConnected ? pCallbackData : OpcUa_Null;
    }
    OpcUa_Mutex_Unlock(hChannel->Mutex);
    OpcUa_AsyncCallState_Delete(&pState);
    return OpcUa_StatusCode_ToStandard(uStatus);
}

/*============================================================================
 * Disconnecting
 *===========================================================================*/
OpcUa_StatusCode OpcUa_Channel_BeginDisconnect(OpcUa_Channel hChannel,
                                               OpcUa_Channel_PfnConnectionStateChanged* pfnCallback,
                                               OpcUa_Void* pCallbackData)
{
    if (hChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    ConnectionRef ref;
    OpcUa_Mutex_Lock(hChannel->Mutex);
    // Replaces the callback given at connect, so the end of the connection is told to this one. It
    // is set before the disconnect starts, since the event may come during that call.
    hChannel->Callback = pfnCallback;
    hChannel->CallbackData = pCallbackData;
    OpcUa_Mutex_Unlock(hChannel->Mutex);
    OpcUa_StatusCode uStatus = AcquireConnection(hChannel, &ref);
    if (OpcUa_IsBad(uStatus))
    {
        ForgetCallback(hChannel, pfnCallback, pCallbackData);
        return uStatus;
    }
    uStatus = OpcUa_Connection_Disconnect(ref.Connection, OpcUa_True);
    ReleaseConnection(hChannel);
    return OpcUa_MaskedStatus(uStatus);
}

// Ignores a late Connected event, as it does not end the wait. BadDisconnect is the expected
// outcome here and completes as Good; other statuses are passed on.
OpcUa_StatusCode OpcUa_Channel_OnDisconnectCompleted(OpcUa_Channel hChannel, OpcUa_Void* pCallbackData,
                                                     OpcUa_Channel_Event eEvent, OpcUa_StatusCode uStatus)
{
    (void)hChannel;
    auto* pState = static_cast<OpcUa_AsyncCallState*>(pCallbackData);
    if (pState == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    if (eEvent == eOpcUa_Channel_Event_Connected)
    {
        return OpcUa_Good;
    }
    return OpcUa_AsyncCallState_SignalCompletion(pState, uStatus == OpcUa_BadDisconnect ? OpcUa_Good : uStatus);
}

OpcUa_StatusCode OpcUa_Channel_Disconnect(OpcUa_Channel hChannel)
{
    if (hChannel == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_AsyncCallState* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_AsyncCallState_Create(hChannel, OpcUa_Null, OpcUa_Null, &pState);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = OpcUa_Channel_BeginDisconnect(hChannel, OpcUa_Channel_OnDisconnectCompleted, pState);
    if (OpcUa_IsBad(uStatus))
    {
        ForgetCallback(hChannel, OpcUa_Channel_OnDisconnectCompleted, pState);
        OpcUa_AsyncCallState_Delete(&pState);
        return uStatus;
    }
    OpcUa_Mutex_Lock(hChannel->Mutex);
    // Not 0 here: BeginDisconnect just found a connection, and BeginConnectWith installs one only
    // after storing a timeout above 0. A 0 would make the wait below endless.
    const OpcUa_UInt32 uTimeout = hChannel->NetworkTimeout;
    OpcUa_Mutex_Unlock(hChannel->Mutex);
    uStatus = OpcUa_AsyncCallState_WaitForCompletion(pState, uTimeout);
    /* whatever happened, the state goes away below */
    ForgetCallback(hChannel, OpcUa_Channel_OnDisconnectCompleted, pState);
    OpcUa_AsyncCallState_Delete(&pState);
    // The connection did not report its end in time, so the transport under it is disconnected
    // directly. An HTTPS channel has no transport and keeps the BadTimeout. The connection objects
    // stay in the channel either way.
    if (uStatus == OpcUa_BadTimeout)
    {
        ConnectionRef ref;
        if (OpcUa_IsBad(AcquireConnection(hChannel, &ref)))
        {
            return OpcUa_BadTimeout;
        }
        uStatus = ref.Transport != OpcUa_Null ? OpcUa_Connection_Disconnect(ref.Transport, OpcUa_True)
                                              : OpcUa_BadTimeout;
        ReleaseConnection(hChannel);
    }
    return OpcUa_MaskedStatus(uStatus);
}

/*============================================================================
 * Invoking services
 *===========================================================================*/
OpcUa_StatusCode OpcUa_Channel_InvokeService(OpcUa_Channel hChannel, const OpcUa_CharA* sName, OpcUa_Void* pRequest,
                                             OpcUa_EncodeableType* pRequestType, OpcUa_Void** ppResponse,
                                             OpcUa_EncodeableType** ppResponseType)
{
    (void)sName;
    if (hChannel == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || ppResponse == OpcUa_Null ||
        ppResponseType == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_AsyncCallState* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_AsyncCallState_Create(hChannel, OpcUa_Null, OpcUa_Null, &pState);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = SendRequest(hChannel, pRequest, pRequestType, pState);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_AsyncCallState_Delete(&pState);
        return uStatus;
    }
    /* no limit here: the connection completes every request (its watchdog
     * enforces the TimeoutHint) */
    uStatus = OpcUa_AsyncCallState_WaitForCompletion(pState, 0);
    // The response moves to the caller, who has to delete it; on a bad status *ppResponse and
    // *ppResponseType are not written.
    if (OpcUa_IsNotBad(uStatus))
    {
        *ppResponse = pState->ResponseData;
        *ppResponseType = pState->ResponseType;
        pState->ResponseData = OpcUa_Null;
    }
    else if (pState->ResponseData != OpcUa_Null)
    {
        OpcUa_EncodeableObject_Delete(pState->ResponseType, &pState->ResponseData);
    }
    OpcUa_AsyncCallState_Delete(&pState);
    return uStatus;
}

OpcUa_StatusCode OpcUa_Channel_BeginInvokeService(OpcUa_Channel hChannel, const OpcUa_CharA* sName,
                                                  OpcUa_Void* pRequest, OpcUa_EncodeableType* pRequestType,
                                                  OpcUa_Channel_PfnRequestComplete* pfnCallback,
                                                  OpcUa_Void* pCallbackData)
{
    (void)sName;
    if (hChannel == OpcUa_Null || pRequest == OpcUa_Null || pRequestType == OpcUa_Null || pfnCallback == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_AsyncCallState* pState = OpcUa_Null;
    OpcUa_StatusCode uStatus = OpcUa_AsyncCallState_Create(hChannel, OpcUa_Null, OpcUa_Null, &pState);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    // Set before sending, because the answer may come on another thread before SendRequest
    // returns. OpcUa_Channel_OnResponse tells the two invoke forms apart by this field and deletes
    // the record in this one.
    pState->Callback = pfnCallback;
    pState->CallbackData = pCallbackData;
    uStatus = SendRequest(hChannel, pRequest, pRequestType, pState);
    if (OpcUa_IsBad(uStatus))
    {
        OpcUa_AsyncCallState_Delete(&pState);
        return uStatus;
    }
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_OnResponse(OpcUa_Connection* pConnection, OpcUa_Void* pCallbackData,
                                          OpcUa_StatusCode uStatus, OpcUa_InputStream** ppInputStream)
{
    auto* pState = static_cast<OpcUa_AsyncCallState*>(pCallbackData);
    if (pState == OpcUa_Null || pConnection == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    // Held through decoding and the callback, so the blocking form's waiter cannot return while
    // the response is being filled in.
    OpcUa_Mutex_Lock(pState->WaitMutex);
    OpcUa_InputStream* pStream = ppInputStream != OpcUa_Null ? *ppInputStream : OpcUa_Null;
    if (OpcUa_IsNotBad(uStatus) && pStream == OpcUa_Null)
    {
        /* success without an answer would hand the caller nothing to read */
        uStatus = OpcUa_BadUnknownResponse;
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        OpcUa_Decoder* pDecoder = pState->Channel != OpcUa_Null ? pState->Channel->Decoder : OpcUa_Null;
        OpcUa_StatusCode uDecode = OpcUa_BadInvalidArgument;
        if (pDecoder != OpcUa_Null)
        {
            OpcUa_MessageContext context;
            InitializeContext(&context);
            OpcUa_Handle hContext = OpcUa_Null;
            uDecode = pDecoder->Open(pDecoder, pStream, &context, &hContext);
            if (OpcUa_IsNotBad(uDecode))
            {
                uDecode = pDecoder->ReadMessage(hContext, &pState->ResponseType, &pState->ResponseData);
                OpcUa_Decoder_Close(pDecoder, &hContext);
            }
            OpcUa_MessageContext_Clear(&context);
        }
        if (OpcUa_IsBad(uDecode))
        {
            // A message that failed part way may have left an object; it is deleted so that a
            // decoding failure does not come with a response.
            if (pState->ResponseData != OpcUa_Null && pState->ResponseType != OpcUa_Null)
            {
                OpcUa_EncodeableObject_Delete(pState->ResponseType, &pState->ResponseData);
            }
            pState->ResponseData = OpcUa_Null;
            pState->ResponseType = OpcUa_Null;
            uStatus = uDecode;
        }
    }
    // What the application learns is a standard code.
    uStatus = OpcUa_StatusCode_ToStandard(uStatus);
    if (pState->Callback != OpcUa_Null)
    {
        pState->Status = uStatus;
        OpcUa_Void* pResponse = pState->ResponseData;
        // The callback becomes the owner of the response, which is null for a failed call; nothing
        // here frees it later.
        pState->ResponseData = OpcUa_Null;
        const OpcUa_StatusCode uResult = pState->Callback(pState->Channel, pResponse, pState->ResponseType,
                                                          pState->CallbackData, uStatus);
        // Unlocked before the deletion, which destroys this very mutex.
        OpcUa_Mutex_Unlock(pState->WaitMutex);
        OpcUa_AsyncCallState_Delete(&pState);
        return uResult;
    }
    pState->Status = uStatus;
    // The record belongs to the waiting thread, which may delete it once the mutex is free, so
    // nothing touches it after the unlock.
    OpcUa_Semaphore_Post(pState->WaitSemaphore, 1);
    OpcUa_Mutex_Unlock(pState->WaitMutex);
    return OpcUa_Good;
}

OpcUa_StatusCode OpcUa_Channel_BeginSendEncodedRequest(OpcUa_Channel hChannel, OpcUa_ByteString* pEncodedRequest,
                                                       OpcUa_UInt32 uTimeout,
                                                       OpcUa_Connection_PfnOnResponse* pfnCallback,
                                                       OpcUa_Void* pCallbackData)
{
    // An empty request is allowed even with a null data pointer; a negative length is refused.
    if (hChannel == OpcUa_Null || pEncodedRequest == OpcUa_Null || pfnCallback == OpcUa_Null ||
        pEncodedRequest->Length < 0 || (pEncodedRequest->Length > 0 && pEncodedRequest->Data == OpcUa_Null))
    {
        return OpcUa_BadInvalidArgument;
    }
    ConnectionRef ref;
    OpcUa_StatusCode uStatus = AcquireConnection(hChannel, &ref);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    OpcUa_OutputStream* pStream = OpcUa_Null;
    // The bytes are encoded already, so there is no completion record and no decoding: pfnCallback
    // gets the connection's raw response directly.
    uStatus = OpcUa_Connection_BeginSendRequest(ref.Connection, &pStream);
    if (OpcUa_IsNotBad(uStatus) && pEncodedRequest->Length > 0)
    {
        uStatus = OpcUa_Stream_Write(pStream, pEncodedRequest->Data,
                                     static_cast<OpcUa_UInt32>(pEncodedRequest->Length));
    }
    if (OpcUa_IsNotBad(uStatus))
    {
        uStatus = OpcUa_Connection_EndSendRequest(ref.Connection, &pStream, uTimeout, pfnCallback, pCallbackData);
    }
    if (OpcUa_IsBad(uStatus))
    {
        AbandonRequest(ref.Connection, uStatus, &pStream);
    }
    else if (pStream != OpcUa_Null)
    {
        OpcUa_Stream_Close(pStream);
        OpcUa_Stream_Delete(&pStream);
    }
    ReleaseConnection(hChannel);
    return OpcUa_MaskedStatus(uStatus);
}

OpcUa_StatusCode OpcUa_Channel_GetUsedServerCertificate(OpcUa_Channel hChannel, OpcUa_ByteString* pServerCertificate,
                                                        OpcUa_StatusCode* pValidationStatus)
{
    if (hChannel == OpcUa_Null || pServerCertificate == OpcUa_Null || pValidationStatus == OpcUa_Null)
    {
        return OpcUa_BadInvalidArgument;
    }
    OpcUa_Mutex_Lock(hChannel->Mutex);
    // The call to the connection below is for HTTPS connections alone, so the scheme of the last
    // connect's URL is checked first. A channel that never connected fails here with
    // BadNotSupported, as its URL does not match the prefix.
    const bool bHttps = IsHttpsUrl(OpcUa_String_GetRawString(&hChannel->Url));
    OpcUa_Mutex_Unlock(hChannel->Mutex);
    if (!bHttps)
    {
        return OpcUa_BadNotSupported;
    }
    ConnectionRef ref;
    OpcUa_StatusCode uStatus = AcquireConnection(hChannel, &ref);
    if (OpcUa_IsBad(uStatus))
    {
        return uStatus;
    }
    uStatus = OpcUa_HttpsConnection_GetUsedServerCertificate(ref.Connection, pServerCertificate, pValidationStatus);
    ReleaseConnection(hChannel);
    return OpcUa_MaskedStatus(uStatus);
}
