/* The client's security settings: what the client channel hands to the
 * Connect of its connection. The secure connection reads every field; the
 * HTTPS connection reads the certificates, the key, the PKI configuration
 * and the policy URI. Every reference points to the caller's data, which
 * must live as long as the connection is connected.
 */
#ifndef OPCUA_CLIENTSECURITYSETTINGS_H_
#define OPCUA_CLIENTSECURITYSETTINGS_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_connection.h"

OPCUA_BEGIN_EXTERN_C

struct _OpcUa_ClientCredential
{
    OpcUa_ByteString* ClientCertificate;
    OpcUa_ByteString* ClientPrivateKey; /* RSA private key, DER */
    OpcUa_ByteString* ServerCertificate;
    OpcUa_Void* PkiConfig;
    OpcUa_String* RequestedSecurityPolicyUri;
    OpcUa_UInt32 RequestedLifetime;   /* milliseconds */
    OpcUa_UInt32 MessageSecurityMode; /* 1 None, 2 Sign, 3 SignAndEncrypt */
};
typedef struct _OpcUa_ClientCredential OpcUa_ClientSecuritySettings;

OPCUA_END_EXTERN_C

#endif
