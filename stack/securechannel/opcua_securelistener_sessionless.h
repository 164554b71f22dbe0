/* The channel manager's books on sessions, for the secure listener's bounds
 * on channels without an active session.
 *
 * Beside its lookup index the channel manager keeps the listed channels not
 * marked with an active session, in list order. Invariant, under the list
 * mutex: a listed channel is among them unless SetSessionActive last marked
 * it active; it leaves them when it leaves the list. The flag on the channel
 * itself is written only there (under the list mutex, then the channel's). */
#ifndef OPCUA_SECURELISTENER_SESSIONLESS_H_
#define OPCUA_SECURELISTENER_SESSIONLESS_H_

#include "opcua_securelistener_channelmanager.h"

OPCUA_BEGIN_EXTERN_C

/* Marks whether the channel carries an active session and counts its
 * activity from now. Takes the list mutex, then the channel's. */
OpcUa_Void OpcUa_SecureListener_ChannelManager_SetSessionActive(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                                 OpcUa_SecureChannel* pChannel, OpcUa_Boolean bActive);

/* The caller holds the list mutex (OpcUa_List_Enter of SecureChannels): the
 * number of listed channels, and a visit of the listed channels not marked
 * with an active session, newest first as the list is. */
typedef OpcUa_Void(OpcUa_SecureListener_ChannelManager_PfnVisit)(OpcUa_SecureChannel* pChannel, OpcUa_Void* pData);
OpcUa_UInt32 OpcUa_SecureListener_ChannelManager_ListedCount(OpcUa_SecureListener_ChannelManager* pChannelManager);
OpcUa_Void OpcUa_SecureListener_ChannelManager_VisitSessionless(OpcUa_SecureListener_ChannelManager* pChannelManager,
                                                                OpcUa_SecureListener_ChannelManager_PfnVisit* pfnVisit,
                                                                OpcUa_Void* pData);

OPCUA_END_EXTERN_C

#endif
