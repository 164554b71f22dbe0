/* The NodeId operations over a NodeIdStruct, shared by the NodeId classes
 * and by the NodeId part of the ExpandedNodeId classes. Not exported. */
#ifndef VELQUIN_VALUES_NODEIDPARTS_H_
#define VELQUIN_VALUES_NODEIDPARTS_H_

#include <string>

#include "api/value.h"
#include "api/values/bytestring.h"
#include "api/values/guid.h"
#include "core/types/nodeidstruct.h"
#include "qx_enumerations.h"
#include "qx_types.h"

namespace Velquin {
namespace NodeIdParts {

unsigned short getNamespaceIndex(const NodeIdStruct* nodeId);
void setNamespaceIndex(NodeIdStruct* nodeId, unsigned short namespaceIndex);
tagEnumIdentifierType getIdentifierType(const NodeIdStruct* nodeId);
/* A new identifier type frees the identifier of the old one and stores the
 * empty identifier of the new (0, "", the null GUID, no bytes), so that the
 * record never reads one kind as another; a type outside 0 to 3 changes
 * nothing. */
void setIdentifierType(NodeIdStruct* nodeId, tagEnumIdentifierType type);
Value getIdentifier(const NodeIdStruct* nodeId);
tagEnumStatusCode getNumericIdentifier(const NodeIdStruct* nodeId, unsigned int* out);
tagEnumStatusCode getStringIdentifier(const NodeIdStruct* nodeId, std::string* out);
tagEnumStatusCode getOpaqueIdentifier(const NodeIdStruct* nodeId, ByteString* out);
tagEnumStatusCode getGuidIdentifier(const NodeIdStruct* nodeId, Guid* out);
tagEnumStatusCode setNumeric(NodeIdStruct* nodeId, unsigned short namespaceIndex, unsigned int identifier);
tagEnumStatusCode setString(NodeIdStruct* nodeId, unsigned short namespaceIndex, const std::string& identifier);
tagEnumStatusCode setGuid(NodeIdStruct* nodeId, unsigned short namespaceIndex, const IGuid* guid);
tagEnumStatusCode setOpaque(NodeIdStruct* nodeId, unsigned short namespaceIndex, const IByteString* bytes);
bool isNull(const NodeIdStruct* nodeId);
tagEnumStatusCode setNull(NodeIdStruct* nodeId);
std::string toString(const NodeIdStruct* nodeId);

}  // namespace NodeIdParts
}  // namespace Velquin

#endif
