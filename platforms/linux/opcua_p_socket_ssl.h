/* TLS sockets: OpenSSL's TLS engine between the owner and a plain socket of
 * the socket manager, with the same operations and events as a plain one.
 * The engine reads and writes a memory BIO pair; the TLS socket moves bytes
 * between the pair's network end and the plain socket, driven by the plain
 * socket's events. Peer certificates are validated by a PKI provider made
 * from the socket's PKI configuration, and the owner has the last word. */
#ifndef OPCUA_P_SOCKET_SSL_H_
#define OPCUA_P_SOCKET_SSL_H_

#include <openssl/types.h>

#include "opcua_platformdefs.h"
#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_p_mutex.h"
#include "opcua_p_socket.h"

OPCUA_BEGIN_EXTERN_C

/* The owner's verdict on a peer's certificate chain (its DER certificates
 * joined, the peer's own first) given the PKI's status: BadContinue accepts
 * a chain whose validation failed, any other bad status rejects a chain whose
 * validation succeeded. */
typedef OpcUa_StatusCode (OpcUa_P_Socket_SslCertificateValidation)(OpcUa_Socket hSocket, OpcUa_Void* pvUserData,
                                                                   OpcUa_ByteString* pCertificateChain,
                                                                   OpcUa_StatusCode uValidationStatus);

/* TLS socket flags. */
#define OPCUA_P_SSL_LISTENER 0x01       /* a listener template: carries no data */
#define OPCUA_P_SSL_CLOSING 0x02        /* the owner closed; the TLS shutdown is under way */
#define OPCUA_P_SSL_WRITE_BLOCKED 0x04  /* a Write left bytes; the owner gets a write event */
#define OPCUA_P_SSL_READ_PENDING 0x08   /* a read event was delivered and no Read followed yet */
#define OPCUA_P_SSL_DATA_MOVED 0x10     /* Read or Write moved application data since the pump's pass */
#define OPCUA_P_SSL_FAILED 0x20         /* a fatal TLS or socket error; the plain socket is closed */
#define OPCUA_P_SSL_PLAIN_CLOSED 0x40   /* the plain socket was asked to close */
#define OPCUA_P_SSL_INPUT_ENDED 0x80    /* the plain socket reached its end or failed reading */

typedef struct _OpcUa_P_SslSocket
{
    OpcUa_SocketServiceTable* pSocketServiceTable;
    /* recursive; guards this record and its TLS engine */
    OpcUa_Mutex hMutex;
    OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation;
    OpcUa_Socket_EventCallback* pfnEventCallback;
    OpcUa_Void* pvUserData;
    /* the own certificate, optionally followed by its chain, and the RSA
     * private key (type 5): the caller's records, which outlive the socket */
    OpcUa_ByteString* pCertificate;
    OpcUa_Key* pPrivateKey;
    /* the configuration a PKI provider is made from at every validation */
    OpcUa_Void* pPKIConfig;
    SSL_CTX* pSslContext;
    SSL* pSsl;
    /* the network end of the BIO pair; the engine's end belongs to pSsl */
    BIO* pNetworkBio;
    /* the plain socket carrying the bytes (the listening one of a template) */
    OpcUa_Socket hRawSocket;
    OpcUa_Byte Flags;
    /* templates only: Diffie-Hellman parameters from a file, or null */
    EVP_PKEY* pDhParameters;
    /* how many times the thread holding the mutex holds it */
    OpcUa_UInt32 uLockDepth;
    /* set while the owner's certificate verdict runs: the mutex is released
     * then, but the engine is inside a handshake step; other threads' engine
     * operations wait, the verdict thread's own calls stay out of it */
    OpcUa_Boolean bVerdictRunning;
    OpcUa_UInt64 uVerdictThread;
    /* a Write from inside the verdict took nothing; the owner is owed a
     * write event */
    OpcUa_Boolean bWriteOwed;
} OpcUa_P_SslSocket;

/* A listening TLS socket (a template from which every accepted connection
 * gets a TLS socket of its own) for the URL. BadInvalidArgument for a null
 * key, event callback, certificate or out, a key that is not an RSA private
 * key with bytes, or a certificate without bytes; BadOutOfMemory; the plain
 * socket manager's failures. The out is null on failure. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslServer(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sAddress, OpcUa_Boolean bListenOnAllInterfaces,
    OpcUa_ByteString* pServerCertificate, OpcUa_Key* pServerPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);
/* A TLS client socket whose connection to the URL is under way; the owner
 * gets a connect (or exception) event, and the handshake starts with its
 * first Write or Read. Failures as above, BadInternalError when the
 * certificate or key cannot be used. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_SocketManager_CreateSslClient(
    OpcUa_SocketManager hSocketManager, OpcUa_StringA sRemoteAddress, OpcUa_UInt16 uLocalPort,
    OpcUa_ByteString* pClientCertificate, OpcUa_Key* pClientPrivateKey, OpcUa_Void* pPKIConfig,
    OpcUa_Socket_EventCallback* pfnSocketCallBack, OpcUa_P_Socket_SslCertificateValidation* pfnCertificateValidation,
    OpcUa_Void* pCallbackData, OpcUa_Socket* pSocket);

/* For an accepted TLS connection: its place among its listener's accepts,
 * OpcUa_P_Socket_AcceptOrder of the plain socket under it. */
OPCUA_EXPORT OpcUa_UInt32 OpcUa_P_Socket_SslAcceptOrder(OpcUa_Socket hSocket);
/* Ends an accepted TLS connection at once, from any thread: its plain socket
 * is closed without a close notification, without entering the TLS engine
 * and without its mutex, which a handshake step the peer drives may hold
 * (a close that waits for the peer's own notification lets a peer that
 * never sends it hold the connection until the idle timeout). The owner
 * gets the close event on the socket's thread as after any close. The
 * caller keeps the TLS socket alive (it has not had its close event yet). */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_P_Socket_SslAbort(OpcUa_Socket hSocket);

OPCUA_END_EXTERN_C

#endif
