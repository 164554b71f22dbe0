/* The bytes of responses that a server's listeners hold waiting to be sent,
 * counted for the whole process and for each peer address.
 *
 * A response encoded for a client that does not read its socket stays in
 * its connection's queue (the secure channel's and the transport's, or an
 * HTTPS connection's) until the client reads or the connection goes. The
 * server's answer budgets must see those bytes, or a queued answer would be
 * free for the next one the moment it was handed on: every listener adds
 * each change of a connection's queued count here (OpcUa_PeerQueue_Move),
 * the process-wide total and the account of the connection's peer address,
 * and takes the rest out when the connection is freed.
 *
 * A peer address's account also carries what the server's answers still
 * being built for that address hold (Held, charged and given back by the
 * server, never by a listener), so that one record judges the address's
 * share. Accounts live while something holds them (a connection, a
 * channel, a session): OpcUa_PeerQueue_Acquire finds or makes the one of a
 * host and counts one holder more, OpcUa_PeerQueue_Release one less, the
 * last one frees it. The registry's lock is a leaf: nothing is called under
 * it. The counts are atomic. */
#ifndef OPCUA_QUEUEDRESPONSES_H_
#define OPCUA_QUEUEDRESPONSES_H_

#include "opcua_platformdefs.h"

OPCUA_BEGIN_EXTERN_C

typedef struct _OpcUa_PeerQueue
{
    /* bytes of responses to this address waiting in listeners' queues */
    OpcUa_UInt64 Queued;
    /* bytes the server's answers to this address hold while being built */
    OpcUa_UInt64 Held;
    /* the registry's, under its lock: the holders and the host's key */
    OpcUa_UInt32 Holders;
    OpcUa_Void* Key;
} OpcUa_PeerQueue;

/* The account of the host of sPeerInfo ("host:port", the host being all
 * before the last colon; a text without a colon is a host of its own), one
 * holder more; null when sPeerInfo is null or empty or no memory is left. */
OpcUa_PeerQueue* OpcUa_PeerQueue_Acquire(const OpcUa_CharA* sPeerInfo);
/* One holder less (the last frees the account); *ppQueue is null after. */
OpcUa_Void OpcUa_PeerQueue_Release(OpcUa_PeerQueue** ppQueue);
/* A connection's queued count went from uBefore to uAfter: the process
 * total and the account (when not null) change by the difference. */
OpcUa_Void OpcUa_PeerQueue_Move(OpcUa_PeerQueue* pQueue, OpcUa_UInt64 uBefore, OpcUa_UInt64 uAfter);
/* The host the account is kept for, while the caller holds it. */
const OpcUa_CharA* OpcUa_PeerQueue_Host(const OpcUa_PeerQueue* pQueue);
/* All listeners' queued response bytes now (a snapshot). */
OpcUa_UInt64 OpcUa_QueuedResponses_Total(void);
/* The number of accounts (peer addresses with a holder): for tests. */
OpcUa_UInt32 OpcUa_QueuedResponses_Peers(void);

OPCUA_END_EXTERN_C

#endif
