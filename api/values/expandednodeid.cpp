/*
 * Gives an expanded node id, a NodeId together with a namespace URI and a server index, one set of
 * operations in two classes: ExpandedNodeId, which owns its record, and InnerExpandedNodeId, which
 * views a record and may have none. A macro writes the shared methods once and is expanded for
 * both. Work on the identifier goes through nodeIdPart to NodeIdParts or to the flat Qx functions,
 * while the URI and the server index are read and written in the record directly. The classes
 * differ in how they answer a null NodeId and how they store the URI, so those methods are written
 * out per class.
 */
#include "api/values/expandednodeid.h"

#include "api/stringtransfer.h"
#include "api/values/nodeidparts.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

namespace {
// Hands a missing record on as a null part, so that the callee gets null instead of an address
// computed from a null pointer. The part lies inside the record: it is valid only as long as the
// record and must not be freed on its own.
NodeIdStruct* nodeIdPart(ExpandedNodeIdStruct* record) { return record == nullptr ? nullptr : &record->m_nodeId; }
// Takes a reference, so callers that hold a pointer must test it for null before dereferencing it,
// as compare and the set overloads by pointer do.
const NodeIdStruct* nodeIdOf(const INodeId& nodeId) {
    // The cast is unchecked: the handle must point to a NodeIdStruct, or the flat functions would
    // read the wrong layout.
    return static_cast<const NodeIdStruct*>(nodeId.getInternHandle());
}
}  // namespace

// The NodeId operations act on the NodeId part; URI and server index stay.
#define VELQUIN_NODEID_PART_OPERATIONS(C)                                                                   \
    unsigned short C::getNamespaceIndex() const { return NodeIdParts::getNamespaceIndex(nodeIdPart(record())); } \
    void C::setNamespaceIndex(unsigned short value) { NodeIdParts::setNamespaceIndex(nodeIdPart(record()), value); } \
    tagEnumIdentifierType C::getIdentifierType() const {                                                  \
        return NodeIdParts::getIdentifierType(nodeIdPart(record()));                                      \
    }                                                                                                     \
    void C::setIdentifierType(tagEnumIdentifierType type) {                                               \
        NodeIdParts::setIdentifierType(nodeIdPart(record()), type);                                       \
    }                                                                                                     \
    Value C::getIdentifier() const { return NodeIdParts::getIdentifier(nodeIdPart(record())); }           \
    tagEnumStatusCode C::getNumericIdentifier(unsigned int* out) const {                                  \
        return NodeIdParts::getNumericIdentifier(nodeIdPart(record()), out);                              \
    }                                                                                                     \
    tagEnumStatusCode C::getStringIdentifier(std::string* out) const {                                    \
        return NodeIdParts::getStringIdentifier(nodeIdPart(record()), out);                               \
    }                                                                                                     \
    tagEnumStatusCode C::getOpaqueIdentifier(ByteString* out) const {                                     \
        return NodeIdParts::getOpaqueIdentifier(nodeIdPart(record()), out);                               \
    }                                                                                                     \
    tagEnumStatusCode C::getGuidIdentifier(Guid* out) const {                                             \
        return NodeIdParts::getGuidIdentifier(nodeIdPart(record()), out);                                 \
    }                                                                                                     \
    tagEnumStatusCode C::setNumeric(unsigned short namespaceIndex, unsigned int identifier) {             \
        return NodeIdParts::setNumeric(nodeIdPart(record()), namespaceIndex, identifier);                 \
    }                                                                                                     \
    tagEnumStatusCode C::setString(unsigned short namespaceIndex, const std::string& identifier) {        \
        return NodeIdParts::setString(nodeIdPart(record()), namespaceIndex, identifier);                  \
    }                                                                                                     \
    tagEnumStatusCode C::setGuid(unsigned short namespaceIndex, const IGuid* guid) {                      \
        return NodeIdParts::setGuid(nodeIdPart(record()), namespaceIndex, guid);                          \
    }                                                                                                     \
    tagEnumStatusCode C::setOpaque(unsigned short namespaceIndex, const ByteString& bytes) {              \
        return NodeIdParts::setOpaque(nodeIdPart(record()), namespaceIndex, &bytes);                      \
    }                                                                                                     \
    bool C::isNull() const { return NodeIdParts::isNull(nodeIdPart(record())); }                          \
    tagEnumStatusCode C::setNull() { return NodeIdParts::setNull(nodeIdPart(record())); }                 \
    std::string C::toString() const { return getStringFromAllocatedMemory(QxExpandedNodeIdToString(record())); } \
    tagEnumStatusCode C::set(const INodeId& other) {                                                      \
        return QxStatus(QxExpandedNodeIdSetNodeId(record(), nodeIdOf(other)));                            \
    }                                                                                                     \
    int C::compare(const INodeId* other) const {                                                          \
        if (other == nullptr || record() == nullptr) return -1;                                           \
        return QxNodeIdCompare(nodeIdPart(record()), nodeIdOf(*other));                                   \
    }                                                                                                     \
    int C::compare(const INodeId& other) const { return compare(&other); }                                \
    bool C::operator==(const INodeId& other) { return compare(other) == 0; }                              \
    bool C::operator!=(const INodeId& other) { return compare(other) != 0; }                              \
    unsigned int C::getServerIndex() const { return record() == nullptr ? 0 : record()->m_serverIndex; }  \
    void C::setServerIndex(unsigned int value) {                                                          \
        if (record() != nullptr) record()->m_serverIndex = value;                                         \
    }                                                                                                     \
    std::string C::getNamespaceUri() const {                                                              \
        const ExpandedNodeIdStruct* r = record();                                                         \
        return r == nullptr || r->m_namespaceUri == nullptr ? std::string() : std::string(r->m_namespaceUri); \
    }                                                                                                     \
    NodeId C::getNodeId() const {                                                                         \
        NodeId nodeId;                                                                                    \
        const NodeIdStruct* part = nodeIdPart(record());                                                  \
        if (part != nullptr && part->m_identifierType <= NodeIdStruct::IdentifierOpaque)                  \
            QxNodeIdSet(static_cast<NodeIdStruct*>(nodeId.getInternHandle()), part);                      \
        return nodeId;                                                                                    \
    }

// Comparison covers the NodeId part alone: two ids with equal NodeIds but server indexes 0 and 3
// compare as 0 and are equal under ==. A null argument or a missing record gives -1, so -1 does
// not prove a sort order. getNodeId fills its new NodeId only when the identifier type is at most
// IdentifierOpaque; a type beyond that, or a missing record, leaves it as constructed.
// getNamespaceUri answers an empty string both for no record and for no URI.
VELQUIN_NODEID_PART_OPERATIONS(ExpandedNodeId)
VELQUIN_NODEID_PART_OPERATIONS(InnerExpandedNodeId)

// A null NodeId is an unknown one for the owning class, a bad argument for a view.
tagEnumStatusCode ExpandedNodeId::set(const INodeId* other) {
    // Must come before the dereference below; the record is not touched in this case.
    if (other == nullptr) return QxStatus(OpcUa_BadNodeIdUnknown);
    return QxStatus(QxExpandedNodeIdSetNodeId(record(), nodeIdOf(*other)));
}

// Only the argument is tested here. For an unbound view the null record goes on to the flat
// function, and its status is what the caller gets.
tagEnumStatusCode InnerExpandedNodeId::set(const INodeId* other) {
    if (other == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return QxStatus(QxExpandedNodeIdSetNodeId(record(), nodeIdOf(*other)));
}

// The owning class stores no URI for "", a view an empty one.
void ExpandedNodeId::setNamespaceUri(const std::string& uri) {
    // The record owns its URI string, so the old one is released before the pointer is replaced;
    // otherwise each change would leak it. Until the next line has run the pointer refers to freed
    // memory, so nothing may read the URI in between.
    QxFreeMemory(record()->m_namespaceUri);
    // For "" the pointer becomes null, which getNamespaceUri reads back as an empty string, so its
    // callers see the same result as from a view.
    record()->m_namespaceUri = allocateQxBString(uri);
}

// Unlike the owning class, a view may be bound to no record; the call then does nothing, and the
// void return does not tell the caller.
void InnerExpandedNodeId::setNamespaceUri(const std::string& uri) {
    if (m_record == nullptr) return;
    QxFreeMemory(m_record->m_namespaceUri);
    // The record gets its own copy, so uri need not outlive the call. Code that tests the record's
    // pointer finds a URI present after "" here, but none after the same call on the owning class.
    m_record->m_namespaceUri = copyQxBString(uri);
}

}  // namespace Velquin
