/* The server callback table of the object interface and its up-calls. Each
 * up-call finds the public twin of the core object it is called with
 * (QxGetApiHandle: the twin it has, or one made through the Creator in
 * force), calls one virtual operation of it and releases the twin. No
 * exception of the application's operation leaves an up-call: the core
 * thread that calls it may hold locks further up. A caught exception gives
 * an Error record and BadUnexpectedError (0x80010000) where the slot
 * answers a status; a core object without a twin gives BadInternalError
 * (0x80020000). No lock is held while the application's operation runs. */
#ifndef VELQUIN_SERVERUPCALLS_H_
#define VELQUIN_SERVERUPCALLS_H_

#include "ostrik_export.h"

class NodeIdStruct;

OSTRIK_BEGIN_EXTERN_C

/* Fills the 40 slots of the server table (slot 0 and the slots whose
 * up-calls the object interface does not have yet stay null) and registers
 * it with the core; answers what the registration answers. Calling it again
 * stores the same pointers again. */
OSTRIK_EXPORT unsigned int globals_server_advise(void);

// Slots 21 to 29: the handleRequests of the transaction's twin, its status passed back.
OSTRIK_EXPORT unsigned int _QxSReadTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSWriteTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadRawTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadProcessedTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSHistoryReadEventTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSMethodCallTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSBrowseTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSBrowseNextTransactionHandleRequests(void* transaction);
OSTRIK_EXPORT unsigned int _QxSTranslateBrowsePathsToNodeIdsTransactionHandleRequests(void* transaction);

/* Slot 36: the root twin's onIncrementNodeVersion with the twins of the
 * nodes (a null node stays a null entry). */
OSTRIK_EXPORT void _QxSAddressSpaceRootOnIncrementNodeVersion(void* root, unsigned int count, void** nodes);

/* Slot 37: the root twin's onValidateError with a view on the NodeId (null
 * stays null) and the text copied (null as empty). */
OSTRIK_EXPORT void _QxSAddressSpaceRootOnValidateError(void* root, const NodeIdStruct* nodeId, unsigned short kind,
                                                       const char* text);

OSTRIK_END_EXTERN_C

#endif
