/* Interim records of browse names, relative paths and index ranges: the
 * least that the filter, service and history records hold of them, with
 * the same names and member functions as the full records that come with
 * the text parsers (which replace this file). */
#ifndef INTERIMNAMERECORDS_H_
#define INTERIMNAMERECORDS_H_

#include "nodeidstruct.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QualifiedNameStruct {
public:
    QualifiedNameStruct() : m_name(nullptr), m_namespaceIndex(0) {}
    QualifiedNameStruct(const QualifiedNameStruct& other) : QualifiedNameStruct() { set(other); }
    ~QualifiedNameStruct() { clear(); }
    QualifiedNameStruct& operator=(const QualifiedNameStruct& other) {
        set(other);
        return *this;
    }
    void clear();
    tagEnumStatusCode set(const QualifiedNameStruct& other);
    tagEnumStatusCode set(const OpcUa_QualifiedName& source);
    tagEnumStatusCode get(OpcUa_QualifiedName& target) const;
    tagEnumStatusCode setNameAndIndex_API(const char* name, unsigned short namespaceIndex);
    const char* getName() const { return m_name; }
    unsigned short getNamespaceIndex() const { return m_namespaceIndex; }
    // The name first (absent first, byte-wise result passed on), then the index.
    int compare(const QualifiedNameStruct* other) const;
    bool operator==(const QualifiedNameStruct& other) const { return compare(&other) == 0; }

    char* m_name;
    unsigned short m_namespaceIndex;
};

class OSTRIK_EXPORT RelativePathElementStruct {
public:
    RelativePathElementStruct() : m_isInverse(0), m_includeSubtypes(0) {}
    void clear();
    tagEnumStatusCode set(const RelativePathElementStruct& other);
    tagEnumStatusCode set(const OpcUa_RelativePathElement& source);
    tagEnumStatusCode get(OpcUa_RelativePathElement& target) const;
    int compare(const RelativePathElementStruct* other) const;

    NodeIdStruct m_referenceTypeId;
    unsigned char m_isInverse;
    unsigned char m_includeSubtypes;
    QualifiedNameStruct m_targetName;
};

class OSTRIK_EXPORT RelativePathStruct {
public:
    RelativePathStruct() : m_noOfElements(0), m_elements(nullptr) {}
    RelativePathStruct(const RelativePathStruct& other) : RelativePathStruct() { set(other); }
    ~RelativePathStruct() { clear(); }
    RelativePathStruct& operator=(const RelativePathStruct& other) {
        set(other);
        return *this;
    }
    void clear();
    tagEnumStatusCode set(const RelativePathStruct& other);
    tagEnumStatusCode set(const OpcUa_RelativePath& source);
    tagEnumStatusCode get(OpcUa_RelativePath& target) const;
    int compare(const RelativePathStruct* other) const;

    unsigned int m_noOfElements;
    RelativePathElementStruct* m_elements;
};

// The index range as its text; an absent and an empty range are different.
class OSTRIK_EXPORT NumericRangeStruct {
public:
    NumericRangeStruct() : m_text(nullptr) {}
    NumericRangeStruct(const NumericRangeStruct& other) : NumericRangeStruct() { set(other); }
    ~NumericRangeStruct() { clear(); }
    NumericRangeStruct& operator=(const NumericRangeStruct& other) {
        set(other);
        return *this;
    }
    void clear();
    tagEnumStatusCode set(const NumericRangeStruct& other);
    tagEnumStatusCode set(const OpcUa_String& source);
    tagEnumStatusCode get(OpcUa_String& target) const;
    int compare(const NumericRangeStruct* other) const;

    char* m_text;
};

#endif
