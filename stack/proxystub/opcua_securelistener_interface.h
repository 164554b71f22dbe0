/* What the endpoint uses of the server secure listener (the UA Secure
 * Conversation layer over the UA TCP listener). Declared here for the
 * endpoint while the secure listener's own header is not in the tree; the
 * endpoint includes that header instead once it exists. */
#ifndef OPCUA_SECURELISTENER_INTERFACE_H_
#define OPCUA_SECURELISTENER_INTERFACE_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_decoder.h"
#include "opcua_encodeableobject.h"
#include "opcua_encoder.h"
#include "opcua_listener.h"
#include "opcua_securitypolicyconfiguration.h"
#include "opcua_stringtable.h"

OPCUA_BEGIN_EXTERN_C

typedef enum _eOpcUa_SecureChannel_Event
{
    eOpcUa_SecureChannel_Event_Opened = 0,
    eOpcUa_SecureChannel_Event_Closed = 1,
    eOpcUa_SecureChannel_Event_Renewed = 2
} eOpcUa_SecureChannel_Event;

/* Issued, renewed, closed and refused channels; the mode is a bit (1 None,
 * 2 Sign, 4 SignAndEncrypt; 0 unknown). */
typedef OpcUa_StatusCode (OpcUa_SecureListener_PfnSecureChannelCallback)(
    OpcUa_UInt32 uSecureChannelId, eOpcUa_SecureChannel_Event eEvent, OpcUa_StatusCode uStatus,
    OpcUa_ByteString* pbsClientCertificate, OpcUa_String* pSecurityPolicyUri, OpcUa_UInt16 uSecurityMode,
    OpcUa_Void* pCallbackData);

OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_Create(
    OpcUa_Listener* pInnerListener, OpcUa_Decoder* pDecoder, OpcUa_Encoder* pEncoder, OpcUa_StringTable* pNamespaceUris,
    OpcUa_EncodeableTypeTable* pKnownTypes, OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey,
    OpcUa_Void* pPKIConfig, OpcUa_UInt32 uNoOfSecurityPolicyConfigurations,
    OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicyConfigurations,
    OpcUa_SecureListener_PfnSecureChannelCallback* pfnSecureChannelCallback, OpcUa_Void* pSecureChannelCallbackData,
    OpcUa_Listener** ppListener);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetChannelId(OpcUa_Listener* pListener,
                                                                OpcUa_InputStream* pSecureInputStream,
                                                                OpcUa_UInt32* puSecureChannelId);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(
    OpcUa_Listener* pListener, OpcUa_UInt32 uSecureChannelId,
    OpcUa_Endpoint_SecurityPolicyConfiguration* pSecurityPolicyConfiguration);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_SecureListener_GetPeerInfo(OpcUa_Listener* pListener,
                                                               OpcUa_UInt32 uSecureChannelId,
                                                               OpcUa_String* pPeerInfo);

OPCUA_END_EXTERN_C

#endif
