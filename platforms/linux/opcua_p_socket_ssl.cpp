#include "opcua_p_socket_ssl.h"

OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslServer(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress, OpcUa_Boolean bListenOnAllInterfaces,
    OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    (void)hSocketManager;
    (void)sAddress;
    (void)bListenOnAllInterfaces;
    (void)pServerCertificate;
    (void)pServerPrivateKey;
    (void)pPKIConfig;
    (void)pfnSocketCallBack;
    (void)pfnCertificateValidation;
    (void)pCallbackData;
    (void)pSocket;
    return OpcUa_BadNotImplemented;
}

OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslClient(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress, OpcUa_UInt16 uLocalPort,
    OpcUa_ByteString* pClientCertificate, OpcUa_Key* pClientPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket)
{
    (void)hSocketManager;
    (void)sRemoteAddress;
    (void)uLocalPort;
    (void)pClientCertificate;
    (void)pClientPrivateKey;
    (void)pPKIConfig;
    (void)pfnSocketCallBack;
    (void)pfnCertificateValidation;
    (void)pCallbackData;
    (void)pSocket;
    return OpcUa_BadNotImplemented;
}
