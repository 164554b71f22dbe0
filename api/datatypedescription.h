/* The application's handles on descriptions of its own data types: a
 * structured type with its fields, an enumerated type with its values.
 *
 * Each object is the public twin of one core description, which holds all
 * the data; the object holds one core reference to it. A structured
 * description holds its fields, an enumeration its values, by core
 * reference: they stay in the description when the application lets its
 * pointers go (a field then comes back as an empty pointer, a value as a new
 * twin). The texts and attribute lists of a type description, the fields
 * and the values are set once; a second set answers BadInvalidState. Every
 * operation answers BadInternalError when there is no core object (memory
 * ran out when it was made); getters then give "", 0, false or nothing.
 * No operation takes a lock of its own or writes a trace record. */
#ifndef VELQUIN_DATATYPEDESCRIPTION_H_
#define VELQUIN_DATATYPEDESCRIPTION_H_

#include <string>
#include <utility>
#include <vector>

#include "velquinbase.h"
#include "common.h"
#include <ostrikua/types.h>

namespace Velquin {

class INodeId;

// (XML attribute name, value) pairs in order.
typedef std::vector<std::pair<std::string, std::string>> AttributeList;

// What a structured and an enumerated description share.
class OSTRIK_EXPORT DataTypeDescription : public Base {
public:
    ~DataTypeDescription() override;

    // None (0) when the description cannot be asked.
    tagEnumDataTypeDescriptionType getDescriptionType() const;

    std::string getName() const;
    std::string getVersion() const;
    std::string getDocumentation() const;
    // Once each: BadInvalidArgument for "", BadInvalidState for a second text.
    tagEnumStatusCode setName(std::string name);
    tagEnumStatusCode setVersion(std::string version);
    tagEnumStatusCode setDocumentation(std::string documentation);

    // Once each: BadInvalidArgument for an empty list, BadInvalidState for a second.
    tagEnumStatusCode setDocumentationAttributes(std::vector<std::pair<std::string, std::string>>& attributes);
    tagEnumStatusCode setCustomAttributes(std::vector<std::pair<std::string, std::string>>& attributes);
    // The list replaces *attributes (emptied on failure).
    tagEnumStatusCode getDocumentationAttributes(std::vector<std::pair<std::string, std::string>>* attributes);
    tagEnumStatusCode getCustomAttributes(std::vector<std::pair<std::string, std::string>>* attributes);

protected:
    // Makes no core object: only the two kinds below do.
    DataTypeDescription();
};

class OSTRIK_EXPORT FieldDescription : public Base {
public:
    // A new core field with this object as its twin.
    FieldDescription();
    // The twin of an existing core field.
    explicit FieldDescription(void* handle);
    ~FieldDescription() override;

    static ObjectPointer<FieldDescription> create();

    std::string getName() const;
    // Replaced on every set.
    tagEnumStatusCode setName(const std::string& name);
    // 1 a scalar, 0xFFFFFFFF an array of variable length, n > 1 of fixed length n; 0 when unreadable.
    unsigned int getLength();
    // BadInvalidArgument for 0 and for values below -1 as signed numbers.
    tagEnumStatusCode setLength(unsigned int length);
    std::string getDocumentation() const;
    tagEnumStatusCode setDocumentation(const std::string& documentation);
    // Replaced on every set; an empty list empties them.
    tagEnumStatusCode setDocumentationAttributes(const std::vector<std::pair<std::string, std::string>>& attributes);
    tagEnumStatusCode setCustomAttributes(const std::vector<std::pair<std::string, std::string>>& attributes);
    tagEnumStatusCode getDocumentationAttributes(std::vector<std::pair<std::string, std::string>>* attributes) const;
    tagEnumStatusCode getCustomAttributes(std::vector<std::pair<std::string, std::string>>* attributes) const;
    // The built-in type's name or the structured type's name; "" while untyped.
    std::string getTypeName() const;
    /* Once: a built-in or standard data type id, or the data type id of a
     * structured description in one of the server's dictionaries
     * (0x80380000 otherwise). */
    tagEnumStatusCode setType(const INodeId& dataTypeId);
};

class OSTRIK_EXPORT EnumeratedValueDescription : public Base {
public:
    EnumeratedValueDescription();
    explicit EnumeratedValueDescription(void* handle);
    ~EnumeratedValueDescription() override;

    static ObjectPointer<EnumeratedValueDescription> create();

    std::string getName() const;
    tagEnumStatusCode setName(const std::string& name);
    std::string getDocumentation() const;
    tagEnumStatusCode setDocumentation(const std::string& documentation);
    // 0 when unreadable.
    int getValue() const;
    /* Changes what getValue answers; an enumeration keeps the value filed
     * under the number it had when it was given to it. */
    tagEnumStatusCode setValue(int value);
    tagEnumStatusCode setDocumentationAttributes(const std::vector<std::pair<std::string, std::string>>& attributes);
    tagEnumStatusCode getDocumentationAttributes(std::vector<std::pair<std::string, std::string>>* attributes) const;
};

class OSTRIK_EXPORT StructuredDataTypeDescription : public DataTypeDescription {
public:
    StructuredDataTypeDescription();
    explicit StructuredDataTypeDescription(void* handle);
    ~StructuredDataTypeDescription() override;

    static ObjectPointer<StructuredDataTypeDescription> create();

    /* Once, in order: every field typed, no structured type leading back to
     * this description, names distinct; BadInvalidArgument (no fields kept)
     * otherwise, also for an empty list or an empty pointer in it. */
    tagEnumStatusCode setFields(const std::vector<ObjectPointer<FieldDescription>>& fields);
    /* The fields in order, replacing the vector's entries; a field whose
     * twin the application has let go is an empty pointer. */
    tagEnumStatusCode getFields(std::vector<ObjectPointer<const FieldDescription>>& fields) const;
};

class OSTRIK_EXPORT EnumerationDataTypeDescription : public DataTypeDescription {
public:
    EnumerationDataTypeDescription();
    explicit EnumerationDataTypeDescription(void* handle);
    ~EnumerationDataTypeDescription() override;

    static ObjectPointer<EnumerationDataTypeDescription> create();

    /* Once; filed by each value's number at this moment, the later of two
     * equal numbers kept. BadInvalidArgument for an empty list or an empty
     * pointer in it (nothing kept). */
    tagEnumStatusCode setEnumeratedValues(const std::vector<ObjectPointer<EnumeratedValueDescription>>& values);
    // False also when the enumeration cannot be asked.
    bool isEnumValue(int value) const;
    // BadOutOfRange with result emptied when no value has that number.
    tagEnumStatusCode getEnumeratedValue(int value, ObjectPointer<const EnumeratedValueDescription>& result) const;
    // In ascending order of their numbers, replacing the vector's entries.
    tagEnumStatusCode getEnumeratedValues(std::vector<ObjectPointer<const EnumeratedValueDescription>>& values) const;
};

}  // namespace Velquin

#endif
