/* The endpoint reaches the secure listener through this table, so that its
 * tests can put a listener of their own under it. */
#ifndef OPCUA_ENDPOINT_INTERNAL_H_
#define OPCUA_ENDPOINT_INTERNAL_H_

#include "opcua_endpoint.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_Endpoint_SecureListenerCalls
{
    decltype(OpcUa_SecureListener_Create)* Create;
    decltype(OpcUa_SecureListener_GetChannelId)* GetChannelId;
    decltype(OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration)*
        GetSecureChannelSecurityPolicyConfiguration;
    decltype(OpcUa_SecureListener_GetPeerInfo)* GetPeerInfo;
    decltype(OpcUa_SecureListener_SetSessionActive)* SetSessionActive;
    decltype(OpcUa_SecureListener_ChannelQueuedBytes)* ChannelQueuedBytes;
    /* may be null (a test's listener without channels): no hint */
    decltype(OpcUa_SecureListener_ChannelRequestHint)* ChannelRequestHint;
} OpcUa_Endpoint_SecureListenerCalls;

/* Initially the secure listener's own functions. */
extern OpcUa_Endpoint_SecureListenerCalls OpcUa_Endpoint_g_SecureListenerCalls;

OPCUA_END_EXTERN_C

#endif
