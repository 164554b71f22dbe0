/* The secure listener's books: the channel manager, sole owner of the
 * server's secure channel records, and the policy manager, the set of
 * security policies an endpoint offers.
 *
 * The channel manager hands out counted references by secure channel id or
 * by transport connection. Its timer (every 10000 ms) counts down the
 * lifetime and grace ticks of every channel and deletes channels that are
 * closed, expired or without connection once nobody references them.
 *
 * A reference is taken by a look-up under the list mutex (or added by a
 * holder of one, or by the secure listener for the channel of its last
 * chunk, under its own mutex while the channel keeps its connection) and
 * given back without any lock; the timer reads the count
 * under the list mutex (see OpcUa_SecureChannel_DropReference). A request's
 * message carries its own reference from its chunk's look-up to its
 * response's stream, so messages and responses still held keep their
 * channel, and must be deleted before the channel manager is.
 *
 * Lock order: the list mutex, then a channel's mutex. The removed callback
 * and the deletion of removed channels run after the list mutex is left. */
#ifndef OPCUA_SECURELISTENER_CHANNELMANAGER_H_
#define OPCUA_SECURELISTENER_CHANNELMANAGER_H_

#include "opcua_platformdefs.h"
#include "opcua_list.h"
#include "opcua_securechannel.h"
#include "opcua_securitypolicyconfiguration.h"
#include "opcua_string.h"
#include "opcua_timer.h"

OPCUA_BEGIN_EXTERN_C

/* The timer's period in milliseconds. */
#define OPCUA_SECURELISTENER_CHANNELTIMER_INTERVAL 10000u
/* Defaults of iSecureListener_SessionlessTimeout (ms),
 * iSecureListener_MaxSessionlessChannels and
 * iSecureListener_MaxSessionlessPerPeer, taken when they are 0 or less. */
#define OPCUA_SECURELISTENER_DEFAULT_SESSIONLESS_TIMEOUT 15000u
#define OPCUA_SECURELISTENER_DEFAULT_MAX_SESSIONLESS 64u
#define OPCUA_SECURELISTENER_DEFAULT_MAX_SESSIONLESS_PER_PEER 32u

/* Called for a channel the timer removes (after the list mutex is left). */
typedef OpcUa_Void(OpcUa_SecureListener_ChannelManager_PfnChannelRemoved)(OpcUa_SecureChannel* pChannel,
                                                                         OpcUa_Void* pCallbackData);

typedef struct _OpcUa_SecureListener_ChannelManager
{
    OpcUa_List* SecureChannels;
    /* The lookup index of the listed channels, by transport connection and
     * by secure channel id, so that a received chunk finds its channel
     * without walking the list. Invariant, under the list mutex: every
     * listed channel is indexed under the connection and the id it was given
     * through AddChannel, SetTransportConnection and SetSecureChannelID (a
     * null connection and id 0 under none), and a channel leaves the index
     * when it leaves the list. Private to the channel manager. */
    OpcUa_Void* Index;
    OpcUa_Timer Timer;
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* ChannelRemovedCallback;
    OpcUa_Void* ChannelRemovedCallbackData;
    /* Own addition: called for every channel the timer deletes while it still
     * has a transport connection, before the deletion, so that the owner can
     * close that connection instead of leaving the client hanging. The
     * channel stays listed (and found by its connection) while this runs; it
     * is deleted once its connection is detached and no reference is left. */
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* ConnectionCloser;
    OpcUa_Void* ConnectionCloserData;
} OpcUa_SecureListener_ChannelManager;

/* The silence after which a channel without an active session is closed
 * (iSecureListener_SessionlessTimeout, ms), and whether the channel, which
 * still has its connection, has been silent that long without a session;
 * under the channel's mutex. */
OpcUa_UInt32 OpcUa_SecureListener_SessionlessTimeout(OpcUa_Void);
OpcUa_Boolean OpcUa_SecureListener_IsSilentWithoutSession(const OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow,
                                                          OpcUa_UInt32 uTimeout);
/* How long the channel has been silent at uNow, a tick the caller read
 * before it took the channel's mutex; under that mutex. A chunk noted after
 * the caller's read is not a silence of nearly 2^32 ms: the tick is read
 * again then, which under the mutex is at or after the last note. */
OpcUa_UInt32 OpcUa_SecureListener_SilenceOf(const OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uNow);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_Create(
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* pfnChannelRemovedCallback, OpcUa_Void* pCallbackData,
    OpcUa_SecureListener_ChannelManager** ppChannelManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_Initialize(
    OpcUa_SecureListener_ChannelManager_PfnChannelRemoved* pfnChannelRemovedCallback, OpcUa_Void* pCallbackData,
    OpcUa_SecureListener_ChannelManager* pChannelManager);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureListener_ChannelManager_Clear(OpcUa_SecureListener_ChannelManager* pChannelManager);
OPCUA_EXPORT OpcUa_Void
OpcUa_SecureListener_ChannelManager_Delete(OpcUa_SecureListener_ChannelManager** ppChannelManager);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_AddChannel(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_SecureChannel* pChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_GetChannelBySecureChannelID(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_UInt32 uSecureChannelId,
    OpcUa_SecureChannel** ppChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_GetChannelByTransportConnection(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_Handle hTransportConnection,
    OpcUa_SecureChannel** ppChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_ReleaseChannel(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_SecureChannel** ppChannel);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_IsValidChannelID(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_UInt32 uSecureChannelId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_SetSecureChannelID(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_SecureChannel* pChannel, OpcUa_UInt32 uSecureChannelId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_SetTransportConnection(
    OpcUa_SecureListener_ChannelManager* pChannelManager, OpcUa_SecureChannel* pChannel,
    OpcUa_Handle hTransportConnection);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_TimerCallback(OpcUa_Void* pvCallbackData,
                                                                               OpcUa_Timer hTimer,
                                                                               OpcUa_UInt32 msecElapsed);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_ChannelManager_TimerKillCallback(OpcUa_Void* pvCallbackData,
                                                                                   OpcUa_Timer hTimer,
                                                                                   OpcUa_UInt32 msecElapsed);

/* The policy manager. */
typedef struct _OpcUa_SecureListener_PolicyManager
{
    OpcUa_List* SecurityPolicyConfigurations;
} OpcUa_SecureListener_PolicyManager;

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_Create(
    OpcUa_SecureListener_PolicyManager** ppPolicyManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_Initialize(
    OpcUa_SecureListener_PolicyManager* pPolicyManager);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_AddSecurityPolicyConfiguration(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicy(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_PolicyManager_IsValidSecurityPolicyConfiguration(
    OpcUa_SecureListener_PolicyManager* pPolicyManager, OpcUa_Endpoint_SecurityPolicyConfiguration* pConfiguration);
OPCUA_EXPORT OpcUa_Void
OpcUa_SecureListener_PolicyManager_ClearSecurityPolicyConfigurations(OpcUa_SecureListener_PolicyManager* pPolicyManager);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureListener_PolicyManager_ClearAll(OpcUa_SecureListener_PolicyManager* pPolicyManager);
OPCUA_EXPORT OpcUa_Void OpcUa_SecureListener_PolicyManager_Delete(OpcUa_SecureListener_PolicyManager** ppPolicyManager);

OPCUA_END_EXTERN_C

#endif
