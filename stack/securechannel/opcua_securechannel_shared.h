/* What of a server channel the secure listener reads without the channel's
 * Mutex, and why (internal to the secure channel layer and its tests).
 *
 * The channel's Mutex guards its tokens, key sets and providers, and a
 * security set Get holds it until the Release. A channel made for a secure
 * listener's connection is marked (OpcUa_TcpSecureChannel_MarkKeysUnderListenerLocks,
 * before the channel is listed, never undone): the listener changes that
 * channel's tokens, key sets and providers (Open, Renew) only while it holds
 * its own mutex and the channel's write mutex besides the Mutex, and Clear
 * frees them only once no reference is left. So a holder of either of the
 * listener's mutex or the write mutex who holds a reference reads them
 * without the Mutex:
 * - a request's chunk is checked under the listener's mutex
 *   (OpcUa_TcpSecureChannel_ReceivingSetUnheld); the received sequence
 *   number is the listener's alone, under that mutex, too (an OPN checks its
 *   own under the Mutex, outside the listener's mutex, while the channel is
 *   marked OpnInProgress and none of its other chunks is taken);
 * - a response's chunk is finished under the write mutex
 *   (OpcUa_TcpSecureChannel_SendingSetUnheld); the sent sequence number is
 *   the write mutex's already.
 * Both sides may use one provider at the same time: a provider is a table of
 * functions and lengths that each call only reads, and the key sets are never
 * written after their making. What either side writes that the other or the
 * timer reads is accessed atomically (the accessors below): the choice of the
 * token responses use (CurrentTokenActive) and the tick of the last chunk
 * (LastActivity). A channel not so marked, or whose security set functions
 * were replaced, is held as before.
 *
 * Lock order unchanged: the listener's mutex, the write mutex, the channel
 * list's mutex, the channel's Mutex. */
#ifndef OPCUA_SECURECHANNEL_SHARED_H_
#define OPCUA_SECURECHANNEL_SHARED_H_

#include "opcua_securechannel.h"

OPCUA_BEGIN_EXTERN_C

/* Whether responses use the current token (the client used it since the last
 * renewal) or still the previous one. Written under the Mutex, or on a marked
 * channel by the receiving side under the listener's mutex; read by a sender
 * under the Mutex or the write mutex. Either answer names a key set that
 * stays until the next renewal, which a sender's hold keeps out. */
static inline OpcUa_Boolean OpcUa_SecureChannel_CurrentTokenActive(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->CurrentTokenActive, __ATOMIC_RELAXED);
}
static inline OpcUa_Void OpcUa_SecureChannel_SetCurrentTokenActive(OpcUa_SecureChannel* pChannel,
                                                                   OpcUa_Boolean bActive)
{
    __atomic_store_n(&pChannel->CurrentTokenActive, bActive, __ATOMIC_RELAXED);
}

/* The tick of the channel's last chunk: noted by the receiving side (on a
 * marked channel without the Mutex), read by the timer and the listener's
 * bounds under the Mutex. A tick orders nothing else. */
static inline OpcUa_UInt32 OpcUa_SecureChannel_LastActivity(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->LastActivity, __ATOMIC_RELAXED);
}
static inline OpcUa_Void OpcUa_SecureChannel_NoteActivity(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTick)
{
    __atomic_store_n(&pChannel->LastActivity, uTick, __ATOMIC_RELAXED);
}

/* The removal stage: written by the channel manager under the list's mutex
 * and read there, and read without it by the secure listener's reuse of the
 * last chunk's channel (a channel the timer began to remove is looked up
 * again, and refused, instead). */
static inline OpcUa_UInt32 OpcUa_SecureChannel_RemovalStageNow(const OpcUa_SecureChannel* pChannel)
{
    return __atomic_load_n(&pChannel->RemovalStage, __ATOMIC_RELAXED);
}
static inline OpcUa_Void OpcUa_SecureChannel_SetRemovalStage(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uStage)
{
    __atomic_store_n(&pChannel->RemovalStage, uStage, __ATOMIC_RELAXED);
}

/* Marks a channel made by OpcUa_TcpSecureChannel_Create as a secure
 * listener's (see above); before the channel is shared. */
OpcUa_Void OpcUa_TcpSecureChannel_MarkKeysUnderListenerLocks(OpcUa_SecureChannel* pChannel);
OpcUa_Boolean OpcUa_TcpSecureChannel_KeysUnderListenerLocks(const OpcUa_SecureChannel* pChannel);

/* GetSecuritySet's receiving half without the hold of the Mutex, for the
 * secure listener's check of a request's chunk under its own mutex with a
 * reference: true when the channel is marked and has its own security set
 * functions, *pStatus then the result (the key set and provider are good
 * while the listener's mutex is held; nothing is to be released). False
 * otherwise: the caller takes GetSecuritySet as before. */
OpcUa_Boolean OpcUa_TcpSecureChannel_ReceivingSetUnheld(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uTokenId,
                                                        OpcUa_SecurityKeyset** ppReceivingKeyset,
                                                        OpcUa_CryptoProvider** ppCryptoProvider,
                                                        OpcUa_StatusCode* pStatus);
/* GetCurrentSecuritySet's sending half without the hold of the Mutex, for a
 * holder of the write mutex with a reference (a response's chunk being
 * finished): true when the channel is marked and has its own security set
 * functions, the token id, key set and provider then set (good while the
 * write mutex is held; nothing is to be released). False otherwise: the
 * caller takes GetCurrentSecuritySet as before. */
OpcUa_Boolean OpcUa_TcpSecureChannel_SendingSetUnheld(OpcUa_SecureChannel* pChannel, OpcUa_UInt32* puTokenId,
                                                      OpcUa_SecurityKeyset** ppSendingKeyset,
                                                      OpcUa_CryptoProvider** ppCryptoProvider);

/* Retires the previous token for receiving once its span ran out: its
 * lifetime and the quarter of grace the channel gives its own, counted on
 * OpcUa_GetTickCount from its Open or Renew to uNow (a tick of that clock,
 * read a moment before). A previous token the peer has already replaced
 * (a chunk under the current token arrived) is retired at once by that
 * chunk. Called by the owner's periodic check: the channel manager's timer
 * on a server, the connection's watchdog on a client; under the Mutex,
 * which it takes. True when the previous token is retired (or there is
 * none that could be used). */
OpcUa_Boolean OpcUa_TcpSecureChannel_AgePreviousToken(OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow);

/* The channel a secure listener keeps as its last request chunk's, to take
 * the next chunk's reference without the channel list's mutex (see
 * ListenerRecord in opcua_securelistener.cpp), for a transport other than
 * UA TCP, whose connections each carry their own (pCarriedChannel); null
 * when none. Under the
 * listener's mutex, or for tests while no chunk arrives. */
struct _OpcUa_SecureListener;
OpcUa_SecureChannel* OpcUa_SecureListener_LastChunkChannel(struct _OpcUa_SecureListener* pSecureListener);

OPCUA_END_EXTERN_C

#endif
