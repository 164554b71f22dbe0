/*
 * Gives the owning NodeId class and its view the same operations by generating one-line forwarders
 * from a macro. Each forwarder fetches the record afresh and passes it to the matching NodeIdParts
 * function, where null records, identifier types and freeing are dealt with. The owning class adds
 * what needs more than one record or a text: parsing, equality and ordering. Parsing writes
 * straight into the target's record through its handle, so it serves any INodeId whose handle is a
 * NodeIdStruct.
 */
#include "api/values/nodeid.h"

#include "api/values/nodeidparts.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

// The NodeId operations of a class whose NodeId record is PART.
#define VELQUIN_NODEID_OPERATIONS(C, PART)                                                                  \
    unsigned short C::getNamespaceIndex() const { return NodeIdParts::getNamespaceIndex(PART); }          \
    void C::setNamespaceIndex(unsigned short value) { NodeIdParts::setNamespaceIndex(PART, value); }      \
    tagEnumIdentifierType C::getIdentifierType() const { return NodeIdParts::getIdentifierType(PART); }   \
    void C::setIdentifierType(tagEnumIdentifierType type) { NodeIdParts::setIdentifierType(PART, type); } \
    Value C::getIdentifier() const { return NodeIdParts::getIdentifier(PART); }                           \
    tagEnumStatusCode C::getNumericIdentifier(unsigned int* out) const {                                  \
        return NodeIdParts::getNumericIdentifier(PART, out);                                              \
    }                                                                                                     \
    tagEnumStatusCode C::getStringIdentifier(std::string* out) const {                                    \
        return NodeIdParts::getStringIdentifier(PART, out);                                               \
    }                                                                                                     \
    tagEnumStatusCode C::getOpaqueIdentifier(ByteString* out) const {                                     \
        return NodeIdParts::getOpaqueIdentifier(PART, out);                                               \
    }                                                                                                     \
    tagEnumStatusCode C::getGuidIdentifier(Guid* out) const { return NodeIdParts::getGuidIdentifier(PART, out); } \
    tagEnumStatusCode C::setNumeric(unsigned short namespaceIndex, unsigned int identifier) {             \
        return NodeIdParts::setNumeric(PART, namespaceIndex, identifier);                                 \
    }                                                                                                     \
    tagEnumStatusCode C::setString(unsigned short namespaceIndex, const std::string& identifier) {        \
        return NodeIdParts::setString(PART, namespaceIndex, identifier);                                  \
    }                                                                                                     \
    tagEnumStatusCode C::setGuid(unsigned short namespaceIndex, const IGuid* guid) {                      \
        return NodeIdParts::setGuid(PART, namespaceIndex, guid);                                          \
    }                                                                                                     \
    tagEnumStatusCode C::setOpaque(unsigned short namespaceIndex, const ByteString& bytes) {              \
        return NodeIdParts::setOpaque(PART, namespaceIndex, &bytes);                                      \
    }                                                                                                     \
    bool C::isNull() const { return NodeIdParts::isNull(PART); }                                          \
    tagEnumStatusCode C::setNull() { return NodeIdParts::setNull(PART); }                                 \
    std::string C::toString() const { return NodeIdParts::toString(PART); }

// PART is pasted as an expression, so record() is evaluated on every call and no forwarder keeps a
// pointer that could go stale. The generated setOpaque takes a reference and passes its address
// on, so it cannot run into the null check in NodeIdParts.
VELQUIN_NODEID_OPERATIONS(NodeId, record())
VELQUIN_NODEID_OPERATIONS(InnerNodeId, record())

tagEnumStatusCode NodeId::setOpaque(unsigned short namespaceIndex, const IByteString* bytes) {
    // Unlike the generated overload, this one can receive null; NodeIdParts then answers
    // BadInvalidArgument before clearing, and the old identifier stays.
    return NodeIdParts::setOpaque(record(), namespaceIndex, bytes);
}

// Drops the status: text that cannot be parsed comes back as a null id. Callers that must tell a
// failure from an id that is really null need the overload with a target.
NodeId NodeId::parse(const std::string& text) {
    NodeId nodeId;
    parse(text, &nodeId);
    return nodeId;
}

tagEnumStatusCode NodeId::parse(const std::string& text, INodeId* target) {
    // Checked before the handle is fetched, since that call already needs an object.
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const tagEnumStatusCode status =
        QxStatus(QxNodeIdParse(text.c_str(), static_cast<NodeIdStruct*>(target->getInternHandle())));
    // A failed parse leaves nothing half-read behind.
    if (QxStatusIsBad(status)) target->setNull();
    // This is the status of the parse; the outcome of setNull does not replace it.
    return status;
}

// Works on the two records directly and does not go through compare.
bool NodeId::areEqual(const NodeId& a, const NodeId& b) { return QxNodeIdAreEqual(a.record(), b.record()); }

// Both orderings come from the sign of compare, so they cannot contradict each other: a result of
// -1 makes only this one true, and 0 makes both false.
bool NodeId::operator<(const NodeId& other) const { return compare(other) < 0; }
bool NodeId::operator>(const NodeId& other) const { return compare(other) > 0; }

}  // namespace Velquin
