/* One security policy an endpoint offers, as the endpoint, the secure
 * listener and the HTTPS listener exchange it. */
#ifndef OPCUA_SECURITYPOLICYCONFIGURATION_H_
#define OPCUA_SECURITYPOLICYCONFIGURATION_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_string.h"

OPCUA_BEGIN_EXTERN_C

/* The policy URI, the message security modes as bits (1 None, 2 Sign,
 * 4 SignAndEncrypt) and a view on the client certificate (may be null). */
typedef struct _OpcUa_Endpoint_SecurityPolicyConfiguration
{
    OpcUa_String sSecurityPolicyUri;
    OpcUa_UInt16 uMessageSecurityModes;
    OpcUa_ByteString* pbsClientCertificate;
} OpcUa_Endpoint_SecurityPolicyConfiguration;

#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_NONE 0x0001u
#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGN 0x0002u
#define OPCUA_ENDPOINT_MESSAGESECURITYMODE_SIGNANDENCRYPT 0x0004u

OPCUA_END_EXTERN_C

#endif
