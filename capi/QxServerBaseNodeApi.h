/* The flat functions of every node of the server's address space
 * (QxSBaseNode*): the common attributes, user data, attributes by id,
 * references, insertion and removal, copies, look-ups by name, browse path
 * or reference, type tests, events, and the making of bare nodes.
 *
 * Each forwards to one QxServerBaseNode operation. Untraced accessors answer
 * a null node, or a null out-pointer, with BadInternalError (handle getters
 * with null). The traced operations write the entry record
 * "BaseNode::<method>(...) " and, for a bad status, the error record; they
 * return 0 and write the status into their last parameter (a null status
 * pointer returns BadInternalError, a null node writes it). The traced list
 * getters write the entry record only. Nodes, arrays and iterators handed
 * out carry one core reference per node (QxBRelease); arrays come from the
 * installed allocator (QxFreeMemory). */
#ifndef QX_SERVER_BASE_NODE_API_H_
#define QX_SERVER_BASE_NODE_API_H_

#include <stdbool.h>

#include "ostrik_export.h"

class DataValueStruct;
class LocalizedTextStruct;
class NodeIdStruct;
class QualifiedNameStruct;

OSTRIK_BEGIN_EXTERN_C

OSTRIK_EXPORT unsigned int QxSBaseNodeGetUserData(void* node, void** userData);
OSTRIK_EXPORT QualifiedNameStruct* QxSBaseNodeGetBrowseNameHandle(void* node);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetBrowseName(void* node, const QualifiedNameStruct* browseName);
OSTRIK_EXPORT LocalizedTextStruct* QxSBaseNodeGetDisplayNameHandle(void* node);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetDisplayName(void* node, const LocalizedTextStruct* displayName);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetNodeClass(void* node, unsigned int* nodeClass);
OSTRIK_EXPORT NodeIdStruct* QxSBaseNodeGetNodeIdHandle(void* node);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetNodeId(void* node, const NodeIdStruct* nodeId);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetWriteMask(void* node, unsigned int* writeMask);
OSTRIK_EXPORT LocalizedTextStruct* QxSBaseNodeGetDescriptionHandle(void* node);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetDescription(void* node, const LocalizedTextStruct* description);

/* Bare nodes, outside the address space and without a twin, with one core
 * reference for the caller; *node is null unless Good. A null NodeId, type
 * definition or out-pointer answers BadInvalidArgument without a record. */
OSTRIK_EXPORT unsigned int QxSBaseNodeCreateVariableInstance(const NodeIdStruct* nodeId,
                                                             const NodeIdStruct* typeDefinition, void** node,
                                                             bool allowNullType);
OSTRIK_EXPORT unsigned int QxSBaseNodeCreateObjectInstance(const NodeIdStruct* typeDefinition, void** node,
                                                           bool allowNullType);
OSTRIK_EXPORT unsigned int QxSBaseNodeCreateMethodInstance(const NodeIdStruct* methodId, void** node);

OSTRIK_EXPORT unsigned int QxSBaseNodeAddReference(void* node, const NodeIdStruct* referenceTypeId, void* target,
                                                   unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeAddReferenceEx(void* node, const NodeIdStruct* referenceTypeId, void* target,
                                                     bool acceptExisting, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeRemoveReferenceTo(void* node, void* target, const NodeIdStruct* referenceTypeId,
                                                        unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeInsert(void* node, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeRemove(void* node, bool withChildren, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeInsertTree(void* node, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeCopyTree(void* node, void** copy, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeCopyAttributeValues(void* node, void* source, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeRemoveReferencesTo(void* node, void* target, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetReferenceIterator(void* node, unsigned int direction,
                                                           const NodeIdStruct* referenceTypeId, bool includeSubtypes,
                                                           unsigned int nodeClassMask, unsigned int resultMask,
                                                           void** iterator);
/* Direction Forward (0) or Inverse (1); a null browse name matches any name.
 * The core's status, returned directly, without an error record. */
OSTRIK_EXPORT unsigned int QxSBaseNodeFindNode(void* node, unsigned int direction, const NodeIdStruct* referenceTypeId,
                                               bool includeSubtypes, const QualifiedNameStruct* browseName,
                                               void*** nodes, unsigned long long* count);
// event: the event's IEvent interface.
OSTRIK_EXPORT unsigned int QxSBaseNodeReportEvent(void* node, void* event, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetAttribute(void* node, unsigned int attributeId, DataValueStruct* value,
                                                   unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeHasAttribute(void* node, unsigned int attributeId, bool* hasAttribute);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetAttribute(void* node, unsigned int attributeId, DataValueStruct* value,
                                                   bool ignoreWriteMask, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeInit(void* node, const NodeIdStruct* typeDefinition, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeClear(void* node);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetMethod(void* node, const char* name, void** method);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetMethodByBrowsePath(void* node, const QualifiedNameStruct** path,
                                                            unsigned int length, void** method);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetVariable(void* node, const char* name, void** variable);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetVariableByBrowsePath(void* node, const QualifiedNameStruct** path,
                                                              unsigned int length, void** variable);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetQualifiedVariable(void* node, const QualifiedNameStruct* browseName,
                                                           void** variable);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetPropertyValue(void* node, const char* name, const DataValueStruct* value,
                                                       unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetPropertyValueByQualifiedName(void* node, const QualifiedNameStruct* browseName,
                                                                      const DataValueStruct* value,
                                                                      unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetObject(void* node, const char* name, void** object);
OSTRIK_EXPORT unsigned int QxSBaseNodeGetObjectByBrowsePath(void* node, const QualifiedNameStruct** path,
                                                            unsigned int length, void** object);
OSTRIK_EXPORT unsigned int QxSBaseNodeIsOfUaType(void* node, const NodeIdStruct* typeId, bool includeSubtypes,
                                                 bool* answer);
OSTRIK_EXPORT unsigned int QxSBaseNodeIsInstanceOfUaType(void* node, const NodeIdStruct* typeId,
                                                         bool includeSubtypes, bool* answer);
// Entry record "BaseNode::getTypeNode(...) "; the core's status in the last parameter.
OSTRIK_EXPORT unsigned int QxSBaseNodeGetTypeNode(void* node, NodeIdStruct* typeDefinition, unsigned int* status);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetUserData(void* node, void* userData);
OSTRIK_EXPORT unsigned int QxSBaseNodeSetWriteMask(void* node, unsigned int writeMask);

OSTRIK_END_EXTERN_C

namespace QxFlat {
/* Not exported, for the object interface's default Browse: the iterator of
 * QxSBaseNodeGetReferenceIterator, copying at most slice references at a
 * time (0: every one at once, as that function's iterator). */
unsigned int referenceIteratorInSlices(void* node, unsigned int direction, const NodeIdStruct* referenceTypeId,
                                       bool includeSubtypes, unsigned int nodeClassMask, unsigned int resultMask,
                                       unsigned int slice, void** iterator);
}  // namespace QxFlat

#endif
