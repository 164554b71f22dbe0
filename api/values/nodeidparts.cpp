/*
 * Holds the NodeId logic as free functions over a bare record, so that classes which keep such a
 * record in different places can share it. The identifier type decides which member of
 * m_identifier may be read, and the typed getters test it before touching one. Getters treat a
 * missing record as empty or as an invalid argument, while the typed setters clear the record
 * first and then store the new identifier through the flat functions.
 */
#include "api/values/nodeidparts.h"

#include "api/stringtransfer.h"
#include "capi/QxFields.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {
namespace NodeIdParts {

namespace {
const tagEnumStatusCode cGood = QxStatus(OpcUa_Good);
const tagEnumStatusCode cInvalidArgument = QxStatus(OpcUa_BadInvalidArgument);

// Covers the null record and the wrong type in one test, so a getter that passes it may read the
// matching member of m_identifier.
bool isOfType(const NodeIdStruct* nodeId, unsigned char type) {
    return nodeId != nullptr && nodeId->m_identifierType == type;
}
}  // namespace

unsigned short getNamespaceIndex(const NodeIdStruct* nodeId) {
    return nodeId == nullptr ? 0 : nodeId->m_namespaceIndex;
}

void setNamespaceIndex(NodeIdStruct* nodeId, unsigned short namespaceIndex) {
    if (nodeId != nullptr) nodeId->m_namespaceIndex = namespaceIndex;
}

tagEnumIdentifierType getIdentifierType(const NodeIdStruct* nodeId) {
    return static_cast<tagEnumIdentifierType>(nodeId == nullptr ? 0u : nodeId->m_identifierType);
}

void setIdentifierType(NodeIdStruct* nodeId, tagEnumIdentifierType type) {
    // Not a plain assignment like the namespace index, because the type also decides how the
    // stored identifier is read and freed.
    if (nodeId != nullptr) QxBNodeIdSetIdentifierType(nodeId, static_cast<uint32_t>(type));
}

// The value stays as constructed for a null record, an unknown type or a GUID identifier without a
// GUID; a missing string or byte block gives an empty string or empty bytes instead.
Value getIdentifier(const NodeIdStruct* nodeId) {
    Value value;
    if (nodeId == nullptr) return value;
    switch (nodeId->m_identifierType) {
    case NodeIdStruct::IdentifierNumeric:
        value.setUInt32(nodeId->m_identifier.numeric);
        break;
    case NodeIdStruct::IdentifierString:
        value.setString(nodeId->m_identifier.string == nullptr ? "" : nodeId->m_identifier.string);
        break;
    case NodeIdStruct::IdentifierGuid:
        if (nodeId->m_identifier.guid != nullptr) {
            const Guid guid(*nodeId->m_identifier.guid);
            value.setGuid(&guid);
        }
        break;
    case NodeIdStruct::IdentifierOpaque: {
        // Stands in when the record has no byte block. It is declared before the view bound to it,
        // so it is destroyed after that view.
        ByteStringStruct noBytes;
        InnerByteString bytes;
        bytes.initInner(nodeId->m_identifier.opaque != nullptr ? nodeId->m_identifier.opaque : &noBytes);
        value.setByteString(bytes);
        break;
    }
    default:
        break;
    }
    return value;
}

tagEnumStatusCode getNumericIdentifier(const NodeIdStruct* nodeId, unsigned int* out) {
    // Refused calls return before the output is written, so the caller's variable keeps its value;
    // the other typed getters do the same.
    if (out == nullptr || !isOfType(nodeId, NodeIdStruct::IdentifierNumeric)) return cInvalidArgument;
    *out = nodeId->m_identifier.numeric;
    return cGood;
}

tagEnumStatusCode getStringIdentifier(const NodeIdStruct* nodeId, std::string* out) {
    if (out == nullptr || !isOfType(nodeId, NodeIdStruct::IdentifierString)) return cInvalidArgument;
    *out = nodeId->m_identifier.string == nullptr ? std::string() : std::string(nodeId->m_identifier.string);
    return cGood;
}

tagEnumStatusCode getOpaqueIdentifier(const NodeIdStruct* nodeId, ByteString* out) {
    if (out == nullptr || !isOfType(nodeId, NodeIdStruct::IdentifierOpaque)) return cInvalidArgument;
    ByteStringStruct* target = static_cast<ByteStringStruct*>(out->getInternHandle());
    // A missing block counts as an empty identifier and not as an error. The output is cleared, or
    // it would still show bytes from an earlier use.
    if (nodeId->m_identifier.opaque == nullptr) return QxStatus(QxByteStringClear(target));
    return QxStatus(QxByteStringSet(target, nodeId->m_identifier.opaque));
}

tagEnumStatusCode getGuidIdentifier(const NodeIdStruct* nodeId, Guid* out) {
    if (out == nullptr || !isOfType(nodeId, NodeIdStruct::IdentifierGuid)) return cInvalidArgument;
    GuidStruct* target = static_cast<GuidStruct*>(out->getInternHandle());
    if (nodeId->m_identifier.guid == nullptr) return QxStatus(QxGuidClear(target));
    return QxStatus(QxGuidSet(target, nodeId->m_identifier.guid));
}

tagEnumStatusCode setNumeric(NodeIdStruct* nodeId, unsigned short namespaceIndex, unsigned int identifier) {
    // Drops the old identifier, which may be of another kind, before the numeric one is stored.
    QxNodeIdClear(nodeId);
    return QxStatus(QxNodeIdSetNumeric(nodeId, namespaceIndex, identifier));
}

tagEnumStatusCode setString(NodeIdStruct* nodeId, unsigned short namespaceIndex, const std::string& identifier) {
    QxNodeIdClear(nodeId);
    return QxStatus(QxNodeIdSetString(nodeId, namespaceIndex, identifier.c_str()));
}

tagEnumStatusCode setGuid(NodeIdStruct* nodeId, unsigned short namespaceIndex, const IGuid* guid) {
    // Tested ahead of the clear, so a null argument leaves the existing identifier intact;
    // setOpaque keeps the same order.
    if (guid == nullptr) return cInvalidArgument;
    QxNodeIdClear(nodeId);
    return QxStatus(QxNodeIdSetGuid(nodeId, namespaceIndex, static_cast<const GuidStruct*>(guid->getInternHandle())));
}

tagEnumStatusCode setOpaque(NodeIdStruct* nodeId, unsigned short namespaceIndex, const IByteString* bytes) {
    if (bytes == nullptr) return cInvalidArgument;
    QxNodeIdClear(nodeId);
    return QxStatus(
        QxNodeIdSetOpaque(nodeId, namespaceIndex, static_cast<const ByteStringStruct*>(bytes->getInternHandle())));
}

bool isNull(const NodeIdStruct* nodeId) { return QxNodeIdIsNull(nodeId); }

tagEnumStatusCode setNull(NodeIdStruct* nodeId) { return QxStatus(QxNodeIdSetNull(nodeId)); }

std::string toString(const NodeIdStruct* nodeId) { return getStringFromAllocatedMemory(QxNodeIdToString(nodeId)); }

}  // namespace NodeIdParts
}  // namespace Velquin
