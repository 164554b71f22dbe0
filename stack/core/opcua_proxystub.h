/* The protocol stack's process-wide state: the platform call table, the
 * stack configuration, the type and namespace tables, and their counted
 * initialisation and clear. */
#ifndef OPCUA_PROXYSTUB_H_
#define OPCUA_PROXYSTUB_H_

#include "opcua_platformdefs.h"
#include "opcua_encodeableobject.h"
#include "opcua_p_interface.h"
#include "opcua_stringtable.h"

OPCUA_BEGIN_EXTERN_C

/* The stack configuration. A 32-bit field passed as -1 (all bits set) asks
 * for its default where it has one. The field names are the keys of the
 * configuration text. */
typedef struct _OpcUa_ProxyStubConfiguration
{
    OpcUa_Boolean TraceEnabled;
    OpcUa_UInt32 TraceLevel;
    OpcUa_Int32 iSerializer_MaxAlloc;            /* default 16777216 */
    OpcUa_Int32 iSerializer_MaxStringLength;     /* default 16777216 */
    OpcUa_Int32 iSerializer_MaxByteStringLength; /* default 16777216 */
    OpcUa_Int32 iSerializer_MaxArrayLength;      /* default 65536 */
    OpcUa_Int32 iSerializer_MaxMessageSize;      /* default 16777216 */
    OpcUa_Int32 iSerializer_MaxRecursionDepth;   /* default 100 */
    OpcUa_Boolean bSecureListener_ThreadPool_Enabled;
    OpcUa_Int32 iSecureListener_ThreadPool_MinThreads;
    OpcUa_Int32 iSecureListener_ThreadPool_MaxThreads;
    OpcUa_Int32 iSecureListener_ThreadPool_MaxJobs;
    OpcUa_Boolean bSecureListener_ThreadPool_BlockOnAdd;
    OpcUa_UInt32 uSecureListener_ThreadPool_Timeout;
    OpcUa_Boolean bTcpListener_ClientThreadsEnabled;
    OpcUa_Int32 iTcpListener_DefaultChunkSize;   /* default 65536 */
    /* A server's accepted sockets: the milliseconds one may take to send its
     * HEL, and how many may be waiting for theirs at once (one more closes
     * the oldest); the same count bounds UA TCP connections that sent their
     * HEL but no OPN yet. 0 or less: the defaults, 5000 ms and 20. */
    OpcUa_Int32 iTcpListener_HelloTimeout;
    OpcUa_Int32 iTcpListener_MaxUnestablishedConnections;
    OpcUa_Int32 iTcpConnection_DefaultChunkSize; /* default 65536 */
    OpcUa_Int32 iTcpTransport_MaxMessageLength;  /* default 16777216 */
    OpcUa_Int32 iTcpTransport_MaxChunkCount;     /* default 0 */
    OpcUa_Boolean bTcpStream_ExpectWriteToBlock;
    /* Requests arriving in several chunks on a UA TCP listener: the time one
     * may take from its first chunk to its last, and the bytes all unfinished
     * requests of a listener may hold together (the oldest is refused when
     * they would hold more). 0 or -1: the default. */
    OpcUa_Int32 iTcpListener_MessageTimeout;     /* default 60000 (ms) */
    OpcUa_Int32 iTcpListener_MaxAssemblyBytes;   /* default 67108864 */
    /* The most accepted connections a UA TCP listener serves at a time
     * (with bTcpListener_ClientThreadsEnabled each on a thread of its own,
     * which holds for HTTPS listeners too); one more is closed at once. Read
     * when a listener opens: a value above what the process's descriptor
     * limit allows is held to that (a log record says so), one below 1
     * other than 0 or -1 (the default) keeps the listener shut with
     * BadConfigurationError. */
    OpcUa_Int32 iTcpListener_MaxClientThreads;   /* default 110 */
    /* A server's UA TCP channels without an active session (opened or not,
     * discovery-only ones included): one that receives nothing for the
     * timeout (ms) is closed; at most so many are held at once, and at most
     * so many per peer address (one more closes the one idle longest). 0 or
     * -1: the default. */
    OpcUa_Int32 iSecureListener_SessionlessTimeout;      /* default 15000 */
    OpcUa_Int32 iSecureListener_MaxSessionlessChannels;  /* default 64 */
    OpcUa_Int32 iSecureListener_MaxSessionlessPerPeer;   /* default 32 */
    /* A server's HTTPS connections, as the HEL deadline, the message timeout
     * and the bound of connections without a HEL are for UA TCP: the
     * milliseconds from the accept to the complete head of the first request
     * (the TLS handshake included); the milliseconds a request may take from
     * its first byte to the end of its body; and how many connections may be
     * without a complete request at once (one more closes the one accepted
     * first). A connection past a deadline is closed. Read when a listener
     * opens; 0 or less: the default. */
    OpcUa_Int32 iHttpsListener_HeadTimeout;                 /* default 5000 */
    OpcUa_Int32 iHttpsListener_MessageTimeout;              /* default 60000 */
    OpcUa_Int32 iHttpsListener_MaxUnestablishedConnections; /* default 20 */
    /* A server's UA TCP connections: the response bytes one may have
     * waiting to be sent (in its secure channel and the listener's send
     * queue together) before no more of its requests are read until they
     * are all out, as more than 10 waiting responses do. A client that
     * sends requests without reading the answers makes the connection hold
     * at most this and the one response that passed it; one that reads
     * slowly is served on. Read where it is checked (a response queued
     * behind unsent output, the transport's queue sent); 0 or less: the
     * default. (Behind the fields that were there before it, which keep
     * their places.) */
    OpcUa_Int32 iTcpListener_MaxQueuedBytes; /* default 4194304 */
    /* A client's UA TCP connections: the request bytes one may have waiting
     * to be sent (in its secure channel and the connection's send queue
     * together) before new requests on it are refused at once with
     * BadResourceUnavailable, until the server has taken enough of them. A
     * server that stops reading makes the connection hold at most this and
     * the one request that passed it (one per request being written at
     * that moment, when several threads send); the bytes of requests that
     * timed out or were abandoned count until they are written or the
     * connection is closed. The connection is not closed for it. Read as
     * each request begins; 0 or less: the default. */
    OpcUa_Int32 iTcpConnection_MaxQueuedBytes; /* default 4194304 */
    /* iTcpListener_MaxQueuedBytes for all of a listener's connections
     * together. (Behind the fields that were there before it, which keep
     * their places.) */
    OpcUa_Int32 iTcpListener_MaxQueuedBytesTotal; /* default 67108864 */
    /* A server's HTTPS connections between requests, as the silence and the
     * per-address bound of channels without a session are for UA TCP: the
     * milliseconds a connection whose requests were all answered may stay
     * without a byte of a next one (counted from its last answer, or from
     * the last of its bytes the client took) before it is closed; and how
     * many connections one peer address may hold at once (one more is
     * closed at its accept). Read when a listener opens; 0 or less: the
     * default. (Last in the record: the fields before them keep their
     * places.) */
    OpcUa_Int32 iHttpsListener_IdleTimeout;           /* default 15000 */
    OpcUa_Int32 iHttpsListener_MaxConnectionsPerPeer; /* default 32 */
} OpcUa_ProxyStubConfiguration;

/* Null while the stack is not initialised. */
OPCUA_EXPORT extern OpcUa_Port_CallTable* OpcUa_ProxyStub_g_PlatformLayerCalltable;
/* The stack's own copy; read without a lock by the layers that use it. */
OPCUA_EXPORT extern OpcUa_ProxyStubConfiguration OpcUa_ProxyStub_g_Configuration;
OPCUA_EXPORT extern OpcUa_EncodeableTypeTable OpcUa_ProxyStub_g_EncodeableTypes;
OPCUA_EXPORT extern OpcUa_StringTable OpcUa_ProxyStub_g_NamespaceUris;
/* The configuration text's buffer, allocated on first request. */
OPCUA_EXPORT extern OpcUa_StringA OpcUa_ProxyStub_g_pConfigString;
OPCUA_EXPORT extern const OpcUa_CharA OpcUa_ProxyStub_g_VersionString[];
OPCUA_EXPORT extern const OpcUa_CharA OpcUa_ProxyStub_g_StaticConfigString[];

/* The first call initialises the stack with the configuration; later calls
 * only count (and store the call table given). BadInvalidArgument for a null
 * argument; a failing step tears down what was built and answers its status. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ProxyStub_Initialize(OpcUa_Port_CallTable* pProxyStubCalltable,
                                                        OpcUa_ProxyStubConfiguration* pProxyStubConfiguration);

/* Replaces the configuration. BadInvalidState before initialisation or while
 * a channel or endpoint is registered, BadInvalidArgument for null. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ProxyStub_ReInitialize(OpcUa_ProxyStubConfiguration* pProxyStubConfiguration);

/* Drops one initialisation; the last tears the stack down, stopping the
 * platform's timers and network. The configuration record keeps its values. */
OPCUA_EXPORT OpcUa_Void OpcUa_ProxyStub_Clear(OpcUa_Void);

/* Count the client channels and server endpoints that exist; while any does,
 * the configuration cannot be replaced. */
OPCUA_EXPORT OpcUa_Void OpcUa_ProxyStub_RegisterChannel(OpcUa_Void);
OPCUA_EXPORT OpcUa_Void OpcUa_ProxyStub_DeRegisterChannel(OpcUa_Void);
OPCUA_EXPORT OpcUa_Void OpcUa_ProxyStub_RegisterEndpoint(OpcUa_Void);
OPCUA_EXPORT OpcUa_Void OpcUa_ProxyStub_DeRegisterEndpoint(OpcUa_Void);

/* Adds the null-terminated list of type records to the global type table. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ProxyStub_AddTypes(OpcUa_EncodeableType** ppTypes);

/* Replaces the namespace URI table, index 0 included, by the texts of the
 * null-terminated list, by reference: the texts must outlive the table.
 * BadInvalidArgument for null (the table unchanged), BadInvalidState before
 * initialisation. */
OPCUA_EXPORT OpcUa_StatusCode OpcUa_ProxyStub_SetNamespaceUris(OpcUa_StringA* psNamespaceUris);

/* "1.03.340.0" */
OPCUA_EXPORT const OpcUa_CharA* OpcUa_ProxyStub_GetVersion(OpcUa_Void);
/* "default" */
OPCUA_EXPORT const OpcUa_CharA* OpcUa_ProxyStub_GetStaticConfigString(OpcUa_Void);
/* The configuration as "key:value\" pieces in field order, in a shared buffer
 * that a later call rewrites; "ProxyStub not initialized!" before
 * initialisation, "Could not update ConfigString!" when it cannot be built. */
OPCUA_EXPORT const OpcUa_CharA* OpcUa_ProxyStub_GetConfigString(OpcUa_Void);

OPCUA_END_EXTERN_C

#endif
