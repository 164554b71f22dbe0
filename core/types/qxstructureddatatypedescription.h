/* The description of a structured data type: an ordered list of field
 * descriptions, in the order of the fields in an encoded value. The list
 * is set once, while it is empty and while the description belongs to no
 * dictionary (has no namespace URI). */
#ifndef QXSTRUCTUREDDATATYPEDESCRIPTION_H_
#define QXSTRUCTUREDDATATYPEDESCRIPTION_H_

#include <vector>

#include "qxdatatypedescription.h"
#include "qxfielddescription.h"

typedef std::vector<KwCmnPointer<QxFieldDescription>> QxFieldDescriptionList;

class OSTRIK_EXPORT QxStructuredDataTypeDescription : public QxDataTypeDescription {
public:
    QxStructuredDataTypeDescription();
    explicit QxStructuredDataTypeDescription(void* twin);
    // Drops its references on the fields; it does not empty them (others may hold them).
    ~QxStructuredDataTypeDescription() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_StructuredDataTypeDescription; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_StructuredDataTypeDescription;
    }
    tagEnumDataTypeDescriptionType getDescriptionType() const override {
        return static_cast<tagEnumDataTypeDescriptionType>(DescriptionTypeStructure);
    }
    // An opc:StructuredType element with one opc:Field element per field (a length field before an array).
    tagEnumStatusCode generateXmlContent(const QxXmlPrefixList& prefixes, unsigned int depth,
                                         std::string* out) const override;

    /* The base's init/clear, then every field of the list is cleared (also
     * where others hold it) and released. */
    void init();
    void clear();

    const QxFieldDescriptionList& getFields() const { return m_fields; }
    /* An array of the fields from the installed allocator (also for no
     * fields), each with one reference for the caller, who frees the array
     * with QxFreeMemory and drops the references. BadInvalidArgument for a
     * null array out-parameter, BadOutOfMemory (count 0) when the array
     * cannot be allocated. */
    tagEnumStatusCode getFields_API(unsigned int* count, QxFieldDescription*** fields) const;
    /* BadInvalidArgument for an empty list or a null entry; BadInvalidState
     * while fields are set or once the description has a namespace URI;
     * otherwise the description holds the fields with one reference each.
     * A refusal changes nothing. The flag asks for registered field types. */
    tagEnumStatusCode setFields(const QxFieldDescriptionList& fields, bool requireRegistered);
    // setFields of the count fields with the flag set; null fields with a count are BadInvalidArgument.
    tagEnumStatusCode setFields_API(unsigned int count, QxFieldDescription* const* fields);

    // ---- description and value checks ----------------------------------------
    /* The base check, then the circular check (this description's id among
     * the enclosing ones: BadConfigurationError, logged), then every field
     * with this id added; the first field result other than 0 is returned. */
    tagEnumStatusCode validateDescription(std::vector<NodeIdStruct> visited, bool requireRegistered) const override;
    /* The check of a field list before setFields stores it: each field's
     * type check (a failure is BadInvalidArgument) and unique names (byte
     * for byte; a repeat is logged, BadInvalidArgument). */
    tagEnumStatusCode validateFieldDescriptions(std::vector<KwCmnPointer<QxFieldDescription>> fields,
                                                bool requireRegistered) const;
    /* One value per field (else logged, BadInvalidArgument), each accepted by
     * its field; the first Bad result is returned, else the last one. */
    tagEnumStatusCode validateFieldValues(const std::vector<const ValueStruct*>& values) const;
    // ---- end of description and value checks ---------------------------------

    // ---- structured field codec ----------------------------------------------
    // The deepest nesting of structures that encoding and decoding follow.
    enum : unsigned int { MaxNestingDepth = 64 };
    /* Writes the values field by field (one per field, in field order);
     * stops at the first Bad field result. A list shorter than the fields is
     * BadInvalidArgument and nothing is written. */
    tagEnumStatusCode encode(struct _OpcUa_Encoder* encoder, const std::vector<const ValueStruct*>& values,
                             const std::vector<std::string>& preferredLocales) const;
    /* Appends one new value per field (QxAllocateMemoryInitialized; the
     * caller clears and frees each), or with keepValues false only reads the
     * body. A failure leaves the list empty. */
    tagEnumStatusCode decode(struct _OpcUa_Decoder* decoder, std::vector<ValueStruct*>& values,
                             bool keepValues) const;
    tagEnumStatusCode encodeAt(struct _OpcUa_Encoder* encoder, const std::vector<const ValueStruct*>& values,
                               const std::vector<std::string>& preferredLocales, unsigned int depth) const;
    tagEnumStatusCode decodeAt(struct _OpcUa_Decoder* decoder, std::vector<ValueStruct*>& values, bool keepValues,
                               unsigned int depth) const;
    /* A lower bound of the bytes one encoded value of this description
     * takes (a structure nested in itself counts as nothing). */
    unsigned long long minimumEncodedSize() const;
    // ---- end of structured field codec ---------------------------------------

private:
    void releaseFields(bool clearEach);

    QxFieldDescriptionList m_fields;
};

#endif
