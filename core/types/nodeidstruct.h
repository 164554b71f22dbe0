/* The core's NodeId and ExpandedNodeId records.
 *
 * NodeIdStruct: namespace index, identifier type (0 numeric, 1 string,
 * 2 GUID, 3 opaque; 255 only for a text that parse refused for its
 * identifier letter) and the identifier. A string is an owned text, a GUID
 * and an opaque identifier owned records, all in memory of the installed
 * allocator; the all-zero record is the null node id (namespace 0, numeric 0).
 *
 * compare is the record family's order, with one exception: two node ids of
 * identifier type 255 answer -1 both ways, so it is no strict weak order on
 * such values. Use NodeIdStruct_less for sorting and map keys. */
#ifndef NODEIDSTRUCT_H_
#define NODEIDSTRUCT_H_

#include <string>

#include "bytestringstruct.h"
#include "guidstruct.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

enum tagEnumNumericNodeId : unsigned int;
#include "qx_types.h"

class OSTRIK_EXPORT NodeIdStruct {
public:
    enum : unsigned char {
        IdentifierNumeric = 0,
        IdentifierString = 1,
        IdentifierGuid = 2,
        IdentifierOpaque = 3,
        IdentifierInvalid = 255
    };

    NodeIdStruct() : m_namespaceIndex(0), m_identifierType(IdentifierNumeric), m_sharedText(0) {
        m_identifier.numeric = 0;
    }
    // A standard node of namespace 0.
    NodeIdStruct(tagEnumNumericNodeId id);
    NodeIdStruct(const NodeIdStruct& other);
    ~NodeIdStruct() { clear(); }
    NodeIdStruct& operator=(const NodeIdStruct& other);

    // Releases the identifier and leaves the null node id.
    void clear();

    tagEnumStatusCode setNumeric_API(unsigned short namespaceIndex, unsigned int number);
    // A null text gives an absent string identifier; an empty one an empty string.
    tagEnumStatusCode setString_API(unsigned short namespaceIndex, const char* text);
    // A null GUID is BadInvalidArgument (null node id).
    tagEnumStatusCode setGuid_API(unsigned short namespaceIndex, const GuidStruct* guid);
    // A null byte string gives an absent opaque identifier.
    tagEnumStatusCode setOpaque_API(unsigned short namespaceIndex, const ByteStringStruct* opaque);
    tagEnumStatusCode setNull_API() {
        clear();
        return QxStatus(OpcUa_Good);
    }
    bool isNull_API() const;
    /* Another identifier type leaves the empty identifier of that type (0,
     * "", the all-zero GUID, an absent byte string) in the same namespace;
     * the same type changes nothing. A type outside 0 to 3 is
     * BadInvalidArgument and changes nothing: the identifier is read by its
     * type, so a type byte alone would make a number be read as an address. */
    tagEnumStatusCode setIdentifierType_API(unsigned int type);

    /* Deep copy; an identifier type outside 0 to 3 is BadInvalidArgument
     * and leaves the null node id. */
    tagEnumStatusCode set(const NodeIdStruct& other);
    tagEnumStatusCode get(NodeIdStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_NodeId& source);
    tagEnumStatusCode get(OpcUa_NodeId& target) const;

    /* Equal namespace, type and identifier; an absent string or opaque
     * identifier equals only another absent one; type 255 is never equal. */
    bool operator==(const NodeIdStruct& other) const;
    bool operator!=(const NodeIdStruct& other) const { return !(*this == other); }
    /* Namespace, identifier type, then the identifier (texts and bytes pass
     * the byte comparison's result on; an absent identifier sorts first). */
    int compare(const NodeIdStruct* other) const;

    // 'ns=2;s=Motor', 'i=85', 'ns=1;b=0aff', 'g={...}'; cut to 256 characters.
    std::string toString() const;
    /* Reads the text form. BadNodeIdInvalid for a malformed text (and for a
     * namespace index or number that does not fit), BadInvalidArgument for a
     * malformed GUID. The output keeps its old value until the identifier
     * is set; once set, every failure leaves the null node id. */
    static tagEnumStatusCode parse(const char* text, NodeIdStruct& out);

    unsigned short getNamespaceIndex() const { return m_namespaceIndex; }
    unsigned char getIdentifierType() const { return m_identifierType; }
    unsigned int getNumeric() const { return m_identifierType == IdentifierNumeric ? m_identifier.numeric : 0; }
    const char* getString() const { return m_identifierType == IdentifierString ? m_identifier.string : nullptr; }
    const GuidStruct* getGuid() const { return m_identifierType == IdentifierGuid ? m_identifier.guid : nullptr; }
    const ByteStringStruct* getOpaque() const {
        return m_identifierType == IdentifierOpaque ? m_identifier.opaque : nullptr;
    }

    /* A string identifier that takes a text the stack's decoder carved from
     * a shared block (OPCUA_STRING_FLAG_SHARED_BLOCK): the node id holds the
     * text until it is cleared, when the text is released to its block
     * instead of freed. Copies of the node id copy the text as usual. */
    void takeSharedText(unsigned short namespaceIndex, char* text);
    bool hasSharedText() const { return m_sharedText != 0; }

    unsigned short m_namespaceIndex;
    unsigned char m_identifierType;
    // 1 while the string identifier is a shared block's text (takeSharedText); kept by clear only.
    unsigned char m_sharedText;
    union {
        unsigned int numeric;
        char* string;
        GuidStruct* guid;
        ByteStringStruct* opaque;
    } m_identifier;
};

/* A strict weak order for sorting and map keys: compare, except that node
 * ids of identifier type 255 are ordered by namespace only. */
struct OSTRIK_EXPORT NodeIdStruct_less {
    bool operator()(const NodeIdStruct* a, const NodeIdStruct* b) const;
    bool operator()(const NodeIdStruct& a, const NodeIdStruct& b) const { return (*this)(&a, &b); }
};

class OSTRIK_EXPORT ExpandedNodeIdStruct {
public:
    ExpandedNodeIdStruct() : m_namespaceUri(nullptr), m_serverIndex(0) {}
    ExpandedNodeIdStruct(const ExpandedNodeIdStruct& other);
    ~ExpandedNodeIdStruct() { clear(); }
    ExpandedNodeIdStruct& operator=(const ExpandedNodeIdStruct& other);

    void clear();
    tagEnumStatusCode set(const ExpandedNodeIdStruct& other);
    tagEnumStatusCode get(ExpandedNodeIdStruct& other) const { return other.set(*this); }
    // Only the node id; namespace URI and server index go.
    tagEnumStatusCode set(const NodeIdStruct& nodeId);
    // Replaces the node id; namespace URI and server index stay.
    tagEnumStatusCode setNodeId(const NodeIdStruct& nodeId) { return m_nodeId.set(nodeId); }
    tagEnumStatusCode setNamespaceUri(const char* uri);
    tagEnumStatusCode set(const OpcUa_ExpandedNodeId& source);
    tagEnumStatusCode get(OpcUa_ExpandedNodeId& target) const;

    bool operator==(const ExpandedNodeIdStruct& other) const;
    bool operator!=(const ExpandedNodeIdStruct& other) const { return !(*this == other); }
    // Server index, then namespace URI (absent first), then the node id.
    int compare(const ExpandedNodeIdStruct* other) const;
    std::string toString() const;
    // Not supported: BadNotImplemented, out unchanged.
    static tagEnumStatusCode parse(const char* text, ExpandedNodeIdStruct& out);

    NodeIdStruct m_nodeId;
    char* m_namespaceUri;
    unsigned int m_serverIndex;
};

#endif
