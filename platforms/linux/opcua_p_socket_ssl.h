/* TLS sockets: OpenSSL's TLS engine between the owner and a plain socket of
 * the socket manager, with the same operations and events as a plain one. */
#ifndef OPCUA_P_SOCKET_SSL_H_
#define OPCUA_P_SOCKET_SSL_H_

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_p_socket.h"

OPCUA_BEGIN_EXTERN_C

/* The owner's verdict on a peer's certificate chain (its DER certificates
 * joined): BadContinue accepts a chain whose validation failed, any other bad
 * status rejects a chain whose validation succeeded. */
typedef OpcUa_StatusCode (OpcUa_P_Socket_SslCertificateValidation)(OpcUa_Socket hSocket, OpcUa_Void* pvUserData,
                                                                   OpcUa_ByteString* pCertificateChain,
                                                                   OpcUa_StatusCode uValidationStatus);

/* Not built yet: each answers BadNotImplemented. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslServer(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress, OpcUa_Boolean bListenOnAllInterfaces,
    OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslClient(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress, OpcUa_UInt16 uLocalPort,
    OpcUa_ByteString* pClientCertificate, OpcUa_Key* pClientPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);

OPCUA_END_EXTERN_C

#endif
