/* The flat functions of the address space root singleton: its handle (with
 * or without a core reference for the caller), giving a reference back, and
 * making and destroying the root (none of these four writes a trace
 * record); then the root's own functions: the namespace and server URI
 * tables, the standard folders, nodes by NodeId or namespace, events,
 * validation, model and semantic change brackets, many values at once and
 * node removal without checks.
 *
 * Every function answers a null root without a dereference (BadInternalError
 * unless told otherwise). Traced operations write the entry record
 * "AddressSpaceRoot::<method>(...) " and, for a bad status, the error
 * record; out-status forms return 0 (a null status pointer returns
 * BadInternalError). Nodes, tables and events handed out carry one core
 * reference; arrays come from the installed allocator. */
#ifndef QX_SERVER_ADDRESS_SPACE_ROOT_API_H_
#define QX_SERVER_ADDRESS_SPACE_ROOT_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class ByteStringStruct;
class DataValueStruct;
class LocalizedTextStruct;
class NodeIdStruct;

OSTRIK_BEGIN_EXTERN_C

/* The root, made when there is none; null when it cannot be made. With
 * addReference one core reference is the caller's. */
OSTRIK_EXPORT void* QxSAddressSpaceRootGetHandle(bool addReference);
// Drops one core reference; null does nothing.
OSTRIK_EXPORT void QxSAddressSpaceRootReleaseHandle(void* root);
OSTRIK_EXPORT void QxSAddressSpaceRootCreate(void);
// BadInvalidState without a root; else Good once its nodes are cleared and the singleton let go.
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootDestroy(void);

// ---- the root's functions ----
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootUpdateNamespacesArrayNode(void* root);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootUpdateServerArrayNode(void* root);
// A null root or out-pointer: BadInvalidArgument.
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetOstrikNamespaceIndex(void* root, unsigned short* index);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetRoot(void* root, void** node);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetObjectsFolder(void* root, void** node);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetServerObject(void* root, void** node);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootValidate(void* root);
/* Removes the nodes (core handles) without the checks of QxSBaseNodeRemove;
 * answers the first node that could not be removed, Good when all went. */
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootRemoveNodesWithoutChecking(void* root, unsigned int count,
                                                                         void** nodes);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetNamespaces(void* root, void** table);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootAddNamespace(void* root, const char* uri, unsigned short* index,
                                                           unsigned int* status);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootModifyNamespace(void* root, unsigned short index, const char* uri,
                                                              unsigned int* status);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetServerUris(void* root, void** table);
// Its error record is written for every status that is not Good.
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootAddServerUri(void* root, const char* uri, unsigned short* index,
                                                           unsigned int* status);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetNode(void* root, const NodeIdStruct* nodeId, void** node);
/* Every node of the namespaces named, in NodeId order. Writes null and 0
 * before anything else and never frees what the caller's out-parameters
 * held; the core's status, returned directly. */
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetNodesFromNamespaces(void* root, const char** uris,
                                                                     unsigned long long uriCount, void*** nodes,
                                                                     unsigned long long* nodeCount);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootGetEvent(void* root, const ByteStringStruct* eventId, void** event);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootBeginSemanticsChange(void* root);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootEndSemanticsChange(void* root, const LocalizedTextStruct* message,
                                                                 unsigned short severity);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootBeginModelChange(void* root);
// A null message answers BadInternalError.
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootEndModelChange(void* root, const LocalizedTextStruct* message,
                                                             unsigned short severity);
/* Many values at once; results (may be null) gets one status per item.
 * Bad (0x80000000) when an item failed. */
OSTRIK_EXPORT unsigned int QxSAddressSpaceSetVariableDataValues(void* root, unsigned int count,
                                                                const NodeIdStruct** nodeIds,
                                                                const DataValueStruct** values,
                                                                unsigned int** results);
OSTRIK_EXPORT unsigned int QxSAddressSpaceSetVariableDataValuesByVar(void* root, unsigned int count,
                                                                     void** variables,
                                                                     const DataValueStruct** values,
                                                                     unsigned int** results);
OSTRIK_EXPORT unsigned int QxSAddressSpaceRootSetStandardObjectValues(void* root);

OSTRIK_END_EXTERN_C

#endif
