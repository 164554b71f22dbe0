/* The thin layer over BSD sockets beneath the socket manager. */
#ifndef OPCUA_P_RAWSOCKET_H_
#define OPCUA_P_RAWSOCKET_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

/* Nothing to start or stop on this platform: Good. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_InitializeNetwork(OpcUa_Void);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_RawSocket_CleanupNetwork(OpcUa_Void);

/* A dotted IPv4 text as an address in network order; 0 for null, all ones
 * for a text that is no such address. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_RawSocket_InetAddr(OpcUa_StringA sRemoteAddress);

OPCUA_END_EXTERN_C

#endif
