/* The state of one UA Secure Conversation channel: its id, the connection it
 * runs on, policy and message security mode, the current and the previous
 * security token with their key sets and crypto providers, and the sequence
 * numbers of both directions.
 *
 * The channel mutex guards everything below it; a security set Get keeps it
 * held until the matching Release, so that a chunk is signed, encrypted,
 * decrypted or verified with keys that a concurrent Renew cannot free. The
 * write mutex is held by the writer of one whole outgoing message. Both are
 * recursive. A secure listener's own channels change their tokens, key sets
 * and providers only under the listener's mutex and the write mutex too, and
 * are read under either of them without the channel mutex
 * (opcua_securechannel_shared.h). */
#ifndef OPCUA_SECURECHANNEL_H_
#define OPCUA_SECURECHANNEL_H_

#include "opcua_platformdefs.h"
#include "opcua_buffer.h"
#include "opcua_crypto.h"
#include "opcua_mutex.h"
#include "opcua_queuedresponses.h"
#include "opcua_stream.h"
#include "opcua_string.h"
#include "opcua_types.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_SecureChannel OpcUa_SecureChannel;

typedef enum _OpcUa_SecureChannelState
{
    OpcUa_SecureChannelState_New = 0,
    OpcUa_SecureChannelState_Open = 1,
    OpcUa_SecureChannelState_Closed = 2
} OpcUa_SecureChannelState;

/* Message security modes as on the wire. */
#define OpcUa_SecureChannel_Mode_None 1u
#define OpcUa_SecureChannel_Mode_Sign 2u
#define OpcUa_SecureChannel_Mode_SignAndEncrypt 3u

/* Token lifetimes are revised into this range (milliseconds). */
#define OpcUa_SecureChannel_MinTokenLifetime 600000u
#define OpcUa_SecureChannel_MaxTokenLifetime 3600000u

/* Open and Renew take the connection as an opaque handle: a client passes its
 * connection record, a server its listener's per-client connection. The key
 * sets and the provider are allocations whose ownership passes to the channel
 * on success; on failure the key sets are cleared and freed and the provider
 * stays the caller's. */
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnOpen)(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                                      OpcUa_UInt32 uSecurityMode,
                                                      OpcUa_ByteString* pClientCertificate,
                                                      OpcUa_ByteString* pServerCertificate,
                                                      OpcUa_SecurityKeyset* pReceivingKeyset,
                                                      OpcUa_ChannelSecurityToken token,
                                                      OpcUa_SecurityKeyset* pSendingKeyset,
                                                      OpcUa_CryptoProvider* pCryptoProvider);
typedef OpcUa_SecureChannel_PfnOpen OpcUa_SecureChannel_PfnRenew;
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnClose)(OpcUa_SecureChannel* pChannel);
/* The token is a new allocation (OpcUa_Memory_Free) that the caller owns. */
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnGenerateSecurityToken)(OpcUa_SecureChannel* pChannel,
                                                                       OpcUa_UInt32 uRequestedLifetime,
                                                                       OpcUa_ChannelSecurityToken** ppToken);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnRenewSecurityToken)(OpcUa_SecureChannel* pChannel,
                                                                    OpcUa_ChannelSecurityToken* pExistingToken,
                                                                    OpcUa_UInt32 uRequestedLifetime,
                                                                    OpcUa_ChannelSecurityToken** ppToken);
/* On success the channel mutex stays held until ReleaseSecuritySet (for
 * GetCurrentSecuritySet too): the holder may read the channel's fields, and
 * write those kept under that mutex (the secure listener notes a chunk's
 * arrival in LastActivity so). */
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnGetSecuritySet)(OpcUa_SecureChannel* pChannel,
                                                                OpcUa_UInt32 uTokenId,
                                                                OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                                OpcUa_SecurityKeyset** ppSendingKeyset,
                                                                OpcUa_CryptoProvider** ppCryptoProvider);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnGetCurrentSecuritySet)(OpcUa_SecureChannel* pChannel,
                                                                       OpcUa_UInt32* puTokenId,
                                                                       OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                                       OpcUa_SecurityKeyset** ppSendingKeyset,
                                                                       OpcUa_CryptoProvider** ppCryptoProvider);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnReleaseSecuritySet)(OpcUa_SecureChannel* pChannel,
                                                                    OpcUa_UInt32 uTokenId);
typedef OpcUa_UInt32(OpcUa_SecureChannel_PfnGetSequenceNumber)(OpcUa_SecureChannel* pChannel);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnCheckSequenceNumber)(OpcUa_SecureChannel* pChannel,
                                                                     OpcUa_UInt32 uSequenceNumber);
typedef OpcUa_Boolean(OpcUa_SecureChannel_PfnIsOpen)(OpcUa_SecureChannel* pChannel);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnLockWriteMutex)(OpcUa_SecureChannel* pChannel);
typedef OpcUa_StatusCode(OpcUa_SecureChannel_PfnUnlockWriteMutex)(OpcUa_SecureChannel* pChannel);

/* Called when a secure stream of a managed channel is deleted: the channel
 * manager drops the stream's reference. */
typedef OpcUa_Void(OpcUa_SecureChannel_PfnRelease)(OpcUa_Handle hChannelManager, OpcUa_SecureChannel** ppChannel);

/* Answers whether the transport still holds unsent bytes of the channel's
 * connection; called under the write mutex. A chunk written directly would
 * overtake them, so it is queued in the channel instead. */
typedef OpcUa_Boolean(OpcUa_SecureChannel_PfnSendPending)(OpcUa_SecureChannel* pChannel);

/* Told under the write mutex each time a message's last chunk went into
 * QueuedOutput (the counts below include it), so that the owner may hand
 * the queue on and stop reading the connection while it is too long,
 * whichever thread answered. */
typedef OpcUa_Void(OpcUa_SecureChannel_PfnMessageQueued)(OpcUa_SecureChannel* pChannel);

struct _OpcUa_SecureChannel
{
    OpcUa_Void* TransportData; /* private; null once the channel was cleared */
    OpcUa_UInt32 SecureChannelId;

    OpcUa_SecureChannel_PfnOpen* Open;
    OpcUa_SecureChannel_PfnRenew* Renew;
    OpcUa_SecureChannel_PfnClose* Close;
    OpcUa_SecureChannel_PfnGenerateSecurityToken* GenerateSecurityToken;
    OpcUa_SecureChannel_PfnRenewSecurityToken* RenewSecurityToken;
    OpcUa_SecureChannel_PfnGetSecuritySet* GetSecuritySet;
    OpcUa_SecureChannel_PfnGetCurrentSecuritySet* GetCurrentSecuritySet;
    OpcUa_SecureChannel_PfnReleaseSecuritySet* ReleaseSecuritySet;
    OpcUa_SecureChannel_PfnGetSequenceNumber* GetSequenceNumber;
    OpcUa_SecureChannel_PfnCheckSequenceNumber* CheckSequenceNumber;
    OpcUa_SecureChannel_PfnIsOpen* IsOpen;
    OpcUa_SecureChannel_PfnLockWriteMutex* LockWriteMutex;
    OpcUa_SecureChannel_PfnUnlockWriteMutex* UnlockWriteMutex;

    OpcUa_Mutex Mutex;
    OpcUa_Mutex WriteMutex;

    OpcUa_Handle TransportConnection;
    OpcUa_Stream* PendingInputStream;
    OpcUa_UInt32 LastReceivedSequenceNumber;
    OpcUa_UInt32 LastSentSequenceNumber;
    OpcUa_UInt32 MaxChunkCount;
    OpcUa_UInt32 State; /* OpcUa_SecureChannelState */
    OpcUa_UInt32 MessageSecurityMode;
    OpcUa_String SecurityPolicyUri;
    OpcUa_Boolean DiscoveryOnly;
    OpcUa_ByteString ClientCertificate;
    OpcUa_ByteString ServerCertificate;

    OpcUa_Boolean CurrentTokenActive;
    OpcUa_UInt32 NextTokenId;
    OpcUa_CryptoProvider* CurrentCryptoProvider;
    OpcUa_SecurityKeyset* CurrentReceivingKeyset;
    OpcUa_SecurityKeyset* CurrentSendingKeyset;
    OpcUa_ChannelSecurityToken CurrentToken;
    OpcUa_CryptoProvider* PreviousCryptoProvider;
    OpcUa_SecurityKeyset* PreviousReceivingKeyset;
    OpcUa_SecurityKeyset* PreviousSendingKeyset;
    OpcUa_ChannelSecurityToken PreviousToken;

    OpcUa_UInt32 LifetimeTicks; /* RevisedLifetime / 10000 */
    OpcUa_UInt32 GraceTicks;    /* RevisedLifetime / 40000 */

    /* Server channels: the references handed out by the channel manager.
     * Taken from 0 under the channel list's mutex (a look-up), where the
     * manager's timer also decides a removal by a count of 0, or by the
     * secure listener for the channel of its last chunk under its own mutex
     * (see appendSymmetric: such a channel's removal follows its detach under
     * that mutex and reads the count again); a holder of a reference may add
     * one more and anyone gives one back without the list's mutex, through
     * the accessors below only. */
    OpcUa_UInt32 ReferenceCount;
    OpcUa_SecureChannel_PfnRelease* Release;
    OpcUa_Handle ChannelManager;

    OpcUa_Boolean OutputBlocked;
    OpcUa_BufferList* QueuedOutput;
    /* The messages whose last chunk is in QueuedOutput and the unsent bytes
     * of all its chunks (saturating at 0xFFFFFFFF), true at every release
     * of the write mutex: changed only under it, the bytes with each chunk
     * queued, both set to 0 whenever the queue is handed on or freed
     * (OpcUa_SecureChannel_ForgetQueuedOutput). Read under the write mutex
     * by the owner's checks (PfnMessageQueued, the transport's queue
     * drained); the accessors are atomic so that a look without the mutex
     * (a test's, a diagnostic's) is a snapshot and no race. */
    OpcUa_UInt32 QueuedMessageCount;
    OpcUa_UInt32 QueuedByteCount;
    /* Server channels: the owner's total of the queued bytes of all its
     * channels, to which every change of QueuedByteCount is added
     * (atomically: other channels change it under their own write mutex),
     * or null. Set and cleared under the write mutex through
     * OpcUa_SecureChannel_CountQueuedBytesIn, which moves the count. */
    OpcUa_UInt64* QueuedBytesTotal;
    /* Server channels: the account of the peer's address, which (with the
     * process's total) follows QueuedByteCount while QueuedBytesTotal is
     * set (opcua_queuedresponses.h); null until the peer is known. Set once
     * while nothing is queued, released when the channel is freed. */
    struct _OpcUa_PeerQueue* PeerQueue;

    OpcUa_String PeerInfo;

    /* Optional, set by a server's secure listener (see PfnSendPending and
     * PfnMessageQueued); SendPendingData is the data of both. */
    OpcUa_SecureChannel_PfnSendPending* SendPending;
    OpcUa_Void* SendPendingData;
    OpcUa_SecureChannel_PfnMessageQueued* MessageQueued;
    /* Server channels, under the write mutex: whether the bound on queued
     * bytes was reported for this channel (once per channel). */
    OpcUa_Boolean QueueBoundReported;
    /* Server channels, under the write mutex: whether the bound on the
     * queued bytes of all the listener's connections was reported for this
     * channel (once per channel). */
    OpcUa_Boolean QueueTotalReported;

    /* The channel manager's removal of an expired channel that still had a
     * connection (OpcUa_SecureChannelRemoval); under the list mutex. The
     * channel stays listed, found by its connection, until that connection
     * is detached and no reference is left. */
    OpcUa_UInt32 RemovalStage;
    OpcUa_Boolean RemovalReported;
    /* Server channels, under the list mutex: the secure listener chose this
     * channel's connection to be closed for one of its bounds. The choice is
     * made under the list mutex and the close after it, so that another
     * newcomer's count in between, before the connection is detached, neither
     * counts the channel nor chooses it a second time in place of the next
     * one (connections arrive on their own threads). */
    OpcUa_Boolean EvictionChosen;

    /* Server channels, under Mutex: how many sessions are active on the
     * channel (the server counts a session in when it is activated on the
     * channel and out when it moves to another one, is closed or times out:
     * OpcUa_Endpoint_NoteChannelSession), and the tick of its connection's
     * arrival or its last chunk. A channel without an active session that
     * stays silent is closed (iSecureListener_SessionlessTimeout). */
    OpcUa_UInt32 ActiveSessions;
    OpcUa_UInt32 LastActivity;

    /* Server channels: a word the server above keeps with the channel for
     * its next request (where the last request's session stood in the
     * server's table of sessions), read and written atomically by the
     * thread of a request while the request's response stream holds the
     * channel (OpcUa_Endpoint_GetChannelRequestHint). A hint only: its
     * user checks what it points at. 0 from the channel's making. */
    OpcUa_UInt32 RequestHint;

    /* Server channels, under WriteMutex: what a response's stream takes of
     * the security set at its making, the same for the channel's life once
     * open (a renewal keeps the policy and the mode): the mode, then the
     * plain and cipher block sizes and the signature size of the policy.
     * Made within the first response's hold of the security set
     * (OpcUa_SecureStream_CreateResponseOutput); later responses take it
     * without that hold. */
    OpcUa_Boolean ResponseShapeKnown;
    OpcUa_UInt32 ResponseShape[4];

    /* Server channels of a secure listener, under the listener's mutex: an
     * OPN of the channel is being checked and answered outside that mutex
     * (see processOpn); no other chunk of the channel is taken meanwhile. */
    OpcUa_Boolean OpnInProgress;
};

/* The queued output's counts (see QueuedMessageCount). A read without the
 * write mutex is a snapshot: a reader that must act on it takes the mutex
 * and reads again. The changes are made under the write mutex. */
static inline OpcUa_UInt32 OpcUa_SecureChannel_QueuedMessages(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->QueuedMessageCount, __ATOMIC_RELAXED);
}
static inline OpcUa_UInt32 OpcUa_SecureChannel_QueuedBytes(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->QueuedByteCount, __ATOMIC_RELAXED);
}
/* QueuedOutput was handed on or freed: nothing is counted, in the channel
 * nor in its owner's total. */
static inline OpcUa_Void OpcUa_SecureChannel_ForgetQueuedOutput(OpcUa_SecureChannel* pChannel)
{
    __atomic_store_n(&pChannel->QueuedMessageCount, 0u, __ATOMIC_RELAXED);
    const OpcUa_UInt32 uBefore = __atomic_exchange_n(&pChannel->QueuedByteCount, 0u, __ATOMIC_RELAXED);
    if (pChannel->QueuedBytesTotal != OpcUa_Null && uBefore != 0) {
        __atomic_sub_fetch(pChannel->QueuedBytesTotal, (OpcUa_UInt64)uBefore, __ATOMIC_RELAXED);
        OpcUa_PeerQueue_Move(pChannel->PeerQueue, uBefore, 0);
    }
}
/* Counts the channel's queued bytes in the given total from now on (null:
 * in none), taking what it counts out of the total it was counted in and
 * adding it to the new one. Under the write mutex. */
static inline OpcUa_Void OpcUa_SecureChannel_CountQueuedBytesIn(OpcUa_SecureChannel* pChannel, OpcUa_UInt64* puTotal)
{
    const OpcUa_UInt64 uBytes = __atomic_load_n(&pChannel->QueuedByteCount, __ATOMIC_RELAXED);
    if (pChannel->QueuedBytesTotal != OpcUa_Null && uBytes != 0) {
        __atomic_sub_fetch(pChannel->QueuedBytesTotal, uBytes, __ATOMIC_RELAXED);
        OpcUa_PeerQueue_Move(pChannel->PeerQueue, uBytes, 0);
    }
    pChannel->QueuedBytesTotal = puTotal;
    if (puTotal != OpcUa_Null && uBytes != 0) {
        __atomic_add_fetch(puTotal, uBytes, __ATOMIC_RELAXED);
        OpcUa_PeerQueue_Move(pChannel->PeerQueue, 0, uBytes);
    }
}
static inline OpcUa_Void OpcUa_SecureChannel_CountQueuedMessage(OpcUa_SecureChannel* pChannel)
{
    __atomic_fetch_add(&pChannel->QueuedMessageCount, 1u, __ATOMIC_RELAXED);
}
/* A chunk of uBytes unsent bytes went into QueuedOutput. Only the write
 * mutex's holder changes the count, so the load and store need no
 * read-modify-write. */
static inline OpcUa_Void OpcUa_SecureChannel_CountQueuedBytes(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uBytes)
{
    const OpcUa_UInt32 uNow = __atomic_load_n(&pChannel->QueuedByteCount, __ATOMIC_RELAXED);
    const OpcUa_UInt32 uAfter = uBytes > 0xFFFFFFFFu - uNow ? 0xFFFFFFFFu : uNow + uBytes;
    __atomic_store_n(&pChannel->QueuedByteCount, uAfter, __ATOMIC_RELAXED);
    /* the count's own change: the total stays the sum of the counts */
    if (pChannel->QueuedBytesTotal != OpcUa_Null && uAfter != uNow) {
        __atomic_add_fetch(pChannel->QueuedBytesTotal, (OpcUa_UInt64)(uAfter - uNow), __ATOMIC_RELAXED);
        OpcUa_PeerQueue_Move(pChannel->PeerQueue, uNow, uAfter);
    }
}

/* State changes under Mutex, by atomic stores (OpcUa_SecureChannel_SetState),
 * so that a reader may take a snapshot without the mutex
 * (OpcUa_SecureChannel_OpenNow): the secure listener before it begins a
 * response, as the channel's IsOpen did under the mutex and with no more
 * worth: the state may change right after either. A response's chunk is
 * refused within the security set's hold when the channel is not open. */
static inline OpcUa_Void OpcUa_SecureChannel_SetState(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uState)
{
    __atomic_store_n(&pChannel->State, uState, __ATOMIC_RELAXED);
}
static inline OpcUa_Boolean OpcUa_SecureChannel_OpenNow(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->State, __ATOMIC_RELAXED) == (OpcUa_UInt32)OpcUa_SecureChannelState_Open
               ? OpcUa_True
               : OpcUa_False;
}

/* The reference count's accessors (see ReferenceCount). Why a count given
 * back without the list's mutex is sound: a channel is deleted only by the
 * channel manager (its timer, its Clear), which unlists the channel under the
 * list's mutex once it reads a count of 0 there; a count rises from 0 only
 * under that mutex (a look-up) or, for a channel with a connection, under the
 * secure listener's mutex before its detach (whose removal reads the count
 * again after the detach), and from 1 or more only by a holder, whose
 * own reference keeps it off 0 meanwhile. So a count of 0 read under the
 * mutex (after the detach, for a channel that had a connection) stays 0
 * until the channel is deleted. A giver touches the channel
 * no more after its decrement, which is a release that the remover's load
 * acquires: what the giver did with the channel happens before its deletion. */
static inline OpcUa_UInt32 OpcUa_SecureChannel_References(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->ReferenceCount, __ATOMIC_ACQUIRE);
}
/* Under the list's mutex, or by a holder of a reference. */
static inline OpcUa_Void OpcUa_SecureChannel_AddReference(OpcUa_SecureChannel* pChannel)
{
    __atomic_fetch_add(&pChannel->ReferenceCount, 1u, __ATOMIC_RELAXED);
}
/* Gives one back; false (nothing changed) when there was none. */
static inline OpcUa_Boolean OpcUa_SecureChannel_DropReference(OpcUa_SecureChannel* pChannel)
{
    OpcUa_UInt32 count = __atomic_load_n(&pChannel->ReferenceCount, __ATOMIC_RELAXED);
    while (count > 0) {
        if (__atomic_compare_exchange_n(&pChannel->ReferenceCount, &count, count - 1u, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
            return OpcUa_True;
        }
    }
    return OpcUa_False;
}

/* Stages of RemovalStage. */
#define OpcUa_SecureChannelRemoval_None 0u
#define OpcUa_SecureChannelRemoval_Closing 1u
#define OpcUa_SecureChannelRemoval_Closed 2u

/* Dispatchers: BadInvalidArgument for a missing channel (RenewSecurityToken
 * also without the existing token). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_Open(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                                       OpcUa_UInt32 uSecurityMode,
                                                       OpcUa_ByteString* pClientCertificate,
                                                       OpcUa_ByteString* pServerCertificate,
                                                       OpcUa_SecurityKeyset* pReceivingKeyset,
                                                       OpcUa_ChannelSecurityToken token,
                                                       OpcUa_SecurityKeyset* pSendingKeyset,
                                                       OpcUa_CryptoProvider* pCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_Renew(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                                        OpcUa_UInt32 uSecurityMode,
                                                        OpcUa_ByteString* pClientCertificate,
                                                        OpcUa_ByteString* pServerCertificate,
                                                        OpcUa_SecurityKeyset* pReceivingKeyset,
                                                        OpcUa_ChannelSecurityToken token,
                                                        OpcUa_SecurityKeyset* pSendingKeyset,
                                                        OpcUa_CryptoProvider* pCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_Close(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_GenerateSecurityToken(OpcUa_SecureChannel* pChannel,
                                                                        OpcUa_UInt32 uRequestedLifetime,
                                                                        OpcUa_ChannelSecurityToken** ppToken);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_RenewSecurityToken(OpcUa_SecureChannel* pChannel,
                                                                     OpcUa_ChannelSecurityToken* pExistingToken,
                                                                     OpcUa_UInt32 uRequestedLifetime,
                                                                     OpcUa_ChannelSecurityToken** ppToken);
/* Without locking. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_GetPendingInputStream(OpcUa_SecureChannel* pChannel,
                                                                        OpcUa_Stream** ppStream);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_SetPendingInputStream(OpcUa_SecureChannel* pChannel,
                                                                        OpcUa_Stream* pStream);
/* False for a missing channel. */
OPCUA_EXPORT OpcUa_Boolean OpcUa_SecureChannel_IsOpen(OpcUa_SecureChannel* pChannel);

/* Two new key sets for the message security mode: under Sign and
 * SignAndEncrypt derived by the provider from the nonces (client set =
 * PRF(server nonce, client nonce), server set the reverse); otherwise 1-byte
 * placeholders. On failure neither is handed out. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureChannel_DeriveKeys(OpcUa_UInt32 uSecurityMode,
                                                             OpcUa_CryptoProvider* pCryptoProvider,
                                                             OpcUa_ByteString* pClientNonce,
                                                             OpcUa_ByteString* pServerNonce,
                                                             OpcUa_SecurityKeyset** ppClientKeyset,
                                                             OpcUa_SecurityKeyset** ppServerKeyset);

/* Helpers of the stack's own secure conversation code, not exported.
 * Clears, frees and nulls a key set made by DeriveKeys (null is ignored). */
OpcUa_Void OpcUa_SecureChannel_DeleteKeyset(OpcUa_SecurityKeyset** ppKeyset);
/* Deletes a provider record through the platform and frees it (null is
 * ignored). */
OpcUa_Void OpcUa_SecureChannel_DeleteCryptoProvider(OpcUa_CryptoProvider** ppProvider);

/* The channel over UA TCP: one function per slot. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_Create(OpcUa_SecureChannel** ppChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_Open(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                                          OpcUa_UInt32 uSecurityMode,
                                                          OpcUa_ByteString* pClientCertificate,
                                                          OpcUa_ByteString* pServerCertificate,
                                                          OpcUa_SecurityKeyset* pReceivingKeyset,
                                                          OpcUa_ChannelSecurityToken token,
                                                          OpcUa_SecurityKeyset* pSendingKeyset,
                                                          OpcUa_CryptoProvider* pCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_Renew(OpcUa_SecureChannel* pChannel, OpcUa_Handle hConnection,
                                                           OpcUa_UInt32 uSecurityMode,
                                                           OpcUa_ByteString* pClientCertificate,
                                                           OpcUa_ByteString* pServerCertificate,
                                                           OpcUa_SecurityKeyset* pReceivingKeyset,
                                                           OpcUa_ChannelSecurityToken token,
                                                           OpcUa_SecurityKeyset* pSendingKeyset,
                                                           OpcUa_CryptoProvider* pCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_Close(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_GenerateSecurityToken(OpcUa_SecureChannel* pChannel,
                                                                           OpcUa_UInt32 uRequestedLifetime,
                                                                           OpcUa_ChannelSecurityToken** ppToken);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_RenewSecurityToken(OpcUa_SecureChannel* pChannel,
                                                                        OpcUa_ChannelSecurityToken* pExistingToken,
                                                                        OpcUa_UInt32 uRequestedLifetime,
                                                                        OpcUa_ChannelSecurityToken** ppToken);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_GetSecuritySet(OpcUa_SecureChannel* pChannel,
                                                                    OpcUa_UInt32 uTokenId,
                                                                    OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                                    OpcUa_SecurityKeyset** ppSendingKeyset,
                                                                    OpcUa_CryptoProvider** ppCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_GetCurrentSecuritySet(OpcUa_SecureChannel* pChannel,
                                                                           OpcUa_UInt32* puTokenId,
                                                                           OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                                           OpcUa_SecurityKeyset** ppSendingKeyset,
                                                                           OpcUa_CryptoProvider** ppCryptoProvider);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_ReleaseSecuritySet(OpcUa_SecureChannel* pChannel,
                                                                        OpcUa_UInt32 uTokenId);
OPCUA_EXPORT OpcUa_UInt32 OpcUa_TcpSecureChannel_GetSequenceNumber(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_CheckSequenceNumber(OpcUa_SecureChannel* pChannel,
                                                                         OpcUa_UInt32 uSequenceNumber);
OPCUA_EXPORT OpcUa_Boolean OpcUa_TcpSecureChannel_IsOpen(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_LockWriteMutex(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_UnlockWriteMutex(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_TcpSecureChannel_Clear(OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_Void OpcUa_TcpSecureChannel_Delete(OpcUa_SecureChannel** ppChannel);

OPCUA_END_EXTERN_C

#endif
