/* The core's extension object: a structured value that no built-in record
 * covers. It is empty (kind 0), holds the raw binary body of its encoding
 * (kind 1), or the decoded field values of a structured data type
 * description (kind 2). A zero-filled record is a valid empty object.
 *
 * Field values need data type descriptions, which this build does not have
 * yet: every operation that would create, copy, encode or decode them
 * answers BadNotSupported. */
#ifndef QXEXTENSIONOBJECT_H_
#define QXEXTENSIONOBJECT_H_

#include <string>
#include <vector>

#include "bytestringstruct.h"
#include "nodeidstruct.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class ValueStruct;
class QxStructuredDataTypeDescription;

class OSTRIK_EXPORT QxExtensionObject {
public:
    enum : unsigned int { KindEmpty = 0, KindRawData = 1, KindFieldValues = 2 };

    QxExtensionObject();
    QxExtensionObject(const QxExtensionObject& other);
    ~QxExtensionObject() { clear(); }
    QxExtensionObject& operator=(const QxExtensionObject& other);

    // Frees the body and the field values; kind 0. The copy flag stays.
    void clear();

    /* Copies encoding NodeId, kind and raw body and keeps the given copy
     * flag. A failure clears this object and is answered. */
    tagEnumStatusCode set(const QxExtensionObject& other, bool copyFlag);
    /* A binary body (encoding 1) becomes the raw body under the type id's
     * NodeId; an empty extension object (encoding 0) the empty object. Any
     * other encoding is BadDataEncodingUnsupported and leaves it empty. */
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source, bool copyFlag);
    // Stack memory: kind 1 a binary body, kind 0 an empty extension object.
    tagEnumStatusCode get(OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const;

    // Kind 1 with copies of both; a failure leaves the empty object.
    tagEnumStatusCode setRawData(const NodeIdStruct& encodingNodeId, const ByteStringStruct& body);
    // Copies of the encoding NodeId and of the body (empty for kind 0); a failure clears both.
    tagEnumStatusCode getRawData(NodeIdStruct& encodingNodeId, ByteStringStruct& body) const;
    tagEnumStatusCode getEncodingNodeId(NodeIdStruct& encodingNodeId) const { return encodingNodeId.set(m_encodingNodeId); }
    /* Kind 0 appends nothing (Good); decoding the body or copying field
     * values needs the description's codec: BadNotSupported. */
    tagEnumStatusCode getFieldValues(QxStructuredDataTypeDescription* description, std::vector<ValueStruct*>& values,
                                     bool copy) const;

    /* A null other first (1); encoding NodeIds; then two raw bodies by their
     * bytes, two field-value objects by count and values, two empty objects
     * equal; other pairs by the difference of their kinds. */
    int compare(const QxExtensionObject* other) const;
    bool operator==(const QxExtensionObject& other) const { return compare(&other) == 0; }
    bool operator!=(const QxExtensionObject& other) const { return compare(&other) != 0; }

    // 'Type: i=5001, RawData: ByteString[2]= 01 02'
    std::string toString() const;

    unsigned int getKind() const { return m_kind; }
    const NodeIdStruct& getEncodingNodeIdRef() const { return m_encodingNodeId; }
    const ByteStringStruct& getRawDataRef() const { return m_rawData; }

    NodeIdStruct m_encodingNodeId;
    unsigned int m_kind;
    QxStructuredDataTypeDescription* m_pDescription;  // kind 2 only; not yet produced
    unsigned int m_fieldCount;
    ValueStruct* m_pFieldValues;
    ByteStringStruct m_rawData;
    unsigned char m_copyFlag;
};

#endif
