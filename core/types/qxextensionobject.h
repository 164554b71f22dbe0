/* The core's extension object: a structured value that no built-in record
 * covers. It is empty (kind 0), holds the raw binary body of its encoding
 * under the encoding NodeId (kind 1), or the field values of a structured
 * data type description (kind 2), one value per field in field order.
 *
 * A zero-filled record is a valid empty object: the variant makes element
 * arrays of extension objects by zero-filled allocation and releases them
 * with clear, never running constructor or destructor. The object owns its
 * encoding id, body and field values and shares the description by its
 * reference count.
 *
 * Field values become a body through the structured field codec whenever a
 * body is asked for; nothing is cached. */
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
    // set(other, false); a failure leaves the empty object.
    QxExtensionObject(const QxExtensionObject& other);
    ~QxExtensionObject() { clear(); }
    // set(other, false), the status dropped; onto itself nothing happens.
    QxExtensionObject& operator=(const QxExtensionObject& other);

    /* Frees the encoding id, the body and the field values, releases the
     * description; kind 0. */
    void clear();

    /* Deep copy: encoding id, kind, body and field values (each copied with
     * the copy flag false); the description is shared (one more reference).
     * The copy flag is the variant's and changes nothing here. Copying onto
     * itself is Good and changes nothing; a failure leaves the empty object. */
    tagEnumStatusCode set(const QxExtensionObject& other, bool copyFlag);
    tagEnumStatusCode get(QxExtensionObject& target) const { return target.set(*this, false); }
    /* A binary body (encoding 1) becomes the raw body under the type id's
     * NodeId; a null extension object (encoding 0) the empty object with
     * that NodeId. Any other encoding is BadDataEncodingUnsupported and
     * leaves the object empty. */
    tagEnumStatusCode set(const OpcUa_ExtensionObject& source, bool copyFlag);
    /* Stack memory: kind 1 a binary body, kind 0 a null extension object,
     * both under the encoding id; kind 2 the body its field values encode
     * to with the preferred locales. A failure
     * leaves the target cleared. */
    tagEnumStatusCode get(OpcUa_ExtensionObject& target, const std::vector<std::string>& preferredLocales) const;

    // Kind 1 with copies of both; a failure leaves the empty object.
    tagEnumStatusCode setRawData(const NodeIdStruct& encodingNodeId, const ByteStringStruct& body);
    /* Copies of the encoding NodeId and of the body (empty for kind 0; kind
     * 2 the encoded field values); a failure clears both. */
    tagEnumStatusCode getRawData(NodeIdStruct& encodingNodeId, ByteStringStruct& body) const;
    tagEnumStatusCode getEncodingNodeId(NodeIdStruct& encodingNodeId) const { return encodingNodeId.set(m_encodingNodeId); }
    /* Kind 2: copies of the values under the description, which the object
     * holds with one reference. No check of the values against the
     * description here; callers validate first. A null description is
     * BadInvalidArgument; every failure leaves the empty object. Each entry
     * must point to a value (a null entry is BadInvalidArgument). */
    tagEnumStatusCode setFieldValues(const NodeIdStruct& encodingNodeId,
                                     const QxStructuredDataTypeDescription* description,
                                     const std::vector<const ValueStruct*>& values);
    // ---- bodies and field values ---------------------------------------------
    /* The held field values encoded with the held description into a new
     * body (at most 16 MiB). No description held (kinds 0 and 1):
     * BadInvalidState. A failure leaves the body cleared. */
    tagEnumStatusCode encode(ByteStringStruct& body, const std::vector<std::string>& preferredLocales) const;
    /* Kind 1: the raw body decoded with the given description, one new value
     * per field appended (QxAllocateMemoryInitialized; the caller clears and
     * frees each), or with keepValues false only a check that the whole body
     * decodes; bytes left over are BadDecodingError. Kind 2: copies of the
     * held values (the description is not consulted). Kind 0: nothing, Good.
     * A failure leaves the list as it was. */
    tagEnumStatusCode getFieldValues(const QxStructuredDataTypeDescription* description,
                                     std::vector<ValueStruct*>& values, bool keepValues) const;
    /* Kind 1: the encoding id fits the description's (namespace index not
     * compared) and the body decodes with it; kind 2: the very description
     * object is held; kind 0 and a null description: false. */
    bool matchesToDataTypeDescription(const QxStructuredDataTypeDescription* description) const;
    // ---- end of bodies and field values --------------------------------------

    /* A total order, only the sign meaning something: a null other after
     * everything; encoding ids; then two raw bodies by their bytes, two
     * field-value objects by description (none first), the descriptions'
     * encoding ids, count and values; two empty objects equal; a raw body
     * against field values by encoding id and body of both; other pairs by
     * the difference of their kinds (empty first). */
    int compare(const QxExtensionObject* other) const;
    bool operator==(const QxExtensionObject& other) const { return compare(&other) == 0; }
    bool operator!=(const QxExtensionObject& other) const { return compare(&other) != 0; }
    bool operator<(const QxExtensionObject& other) const { return compare(&other) < 0; }
    bool operator>(const QxExtensionObject& other) const { return compare(&other) > 0; }

    // 'Type: ns=2;i=5001, RawData: ByteString[3]= 01 02 ab', 'Type: i=0, Empty: '
    std::string toString() const;

    unsigned int getKind() const { return m_kind; }
    const NodeIdStruct& getEncodingNodeIdRef() const { return m_encodingNodeId; }
    const ByteStringStruct& getRawDataRef() const { return m_rawData; }
    const QxStructuredDataTypeDescription* getDescription() const { return m_pDescription; }
    unsigned int getFieldCount() const { return m_fieldCount; }
    const ValueStruct* getFieldValuesRef() const { return m_pFieldValues; }

    NodeIdStruct m_encodingNodeId;
    unsigned int m_kind;
    const QxStructuredDataTypeDescription* m_pDescription;  // kind 2: one reference held
    unsigned int m_fieldCount;
    ValueStruct* m_pFieldValues;  // zero-filled block of m_fieldCount values, or null
    ByteStringStruct m_rawData;

private:
    // Moves everything of other into this empty object and leaves other empty.
    void takeOver(QxExtensionObject& other);
    tagEnumStatusCode copyValues(const ValueStruct* const* values, unsigned int count);
};

#endif
