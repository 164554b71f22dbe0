/* Until the secure listener is part of the build, "opc.tcp:" endpoints
 * cannot open: these stand in for its functions and refuse. The file
 * compiles to nothing once the secure listener's own header exists. */
#if !__has_include("opcua_securelistener.h")

#include "opcua_securelistener_interface.h"
#include "opcua_statuscodes.h"

OpcUa_StatusCode OpcUa_SecureListener_Create(OpcUa_Listener*, OpcUa_Decoder*, OpcUa_Encoder*, OpcUa_StringTable*,
                                             OpcUa_EncodeableTypeTable*, OpcUa_ByteString*, OpcUa_Key*, OpcUa_Void*,
                                             OpcUa_UInt32, OpcUa_Endpoint_SecurityPolicyConfiguration*,
                                             OpcUa_SecureListener_PfnSecureChannelCallback*, OpcUa_Void*,
                                             OpcUa_Listener** ppListener)
{
    if (ppListener != OpcUa_Null)
    {
        *ppListener = OpcUa_Null;
    }
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_SecureListener_GetChannelId(OpcUa_Listener*, OpcUa_InputStream*, OpcUa_UInt32*)
{
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_SecureListener_GetSecureChannelSecurityPolicyConfiguration(
    OpcUa_Listener*, OpcUa_UInt32, OpcUa_Endpoint_SecurityPolicyConfiguration*)
{
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_SecureListener_GetPeerInfo(OpcUa_Listener*, OpcUa_UInt32, OpcUa_String*)
{
    return OpcUa_BadNotImplemented;
}

#endif
