/* OPC UA RelativePathElement and RelativePath: the references and browse
 * names that TranslateBrowsePathsToNodeIds follows from a starting node, with
 * their text form parsers ('/2:Objects.2:Motor', '<#HasChild>x'). Reference
 * type names in a text are resolved through the client session's node cache
 * (a ClientSessionNodeCache, passed untyped and possibly absent). */
#ifndef RELATIVEPATHSTRUCT_H_
#define RELATIVEPATHSTRUCT_H_

#include "nodeidstruct.h"
#include "opcua_types.h"
#include "qualifiednamestruct.h"

class OSTRIK_EXPORT RelativePathElementStruct {
public:
    static constexpr unsigned int EncodingId = 539;

    RelativePathElementStruct() : m_isInverse(0), m_includeSubtypes(0) {}
    RelativePathElementStruct(const RelativePathElementStruct& other);
    ~RelativePathElementStruct() { clear(); }
    RelativePathElementStruct& operator=(const RelativePathElementStruct& other);

    void clear();
    tagEnumStatusCode set(const RelativePathElementStruct& other);
    tagEnumStatusCode get(RelativePathElementStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_RelativePathElement& source);
    tagEnumStatusCode get(OpcUa_RelativePathElement& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    // Reference type, is inverse, include subtypes, target name.
    int compare(const RelativePathElementStruct* other) const;
    bool operator==(const RelativePathElementStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const RelativePathElementStruct& other) const { return compare(&other) != 0; }
    bool operator<(const RelativePathElementStruct& other) const { return compare(&other) < 0; }
    bool operator>(const RelativePathElementStruct& other) const { return compare(&other) > 0; }

    /* Reads one element from the start of text: "/" hierarchical, "."
     * aggregates or "<[#|!]Name>" a named reference type, then an optional
     * target browse name. position is advanced by what was consumed (reset
     * to 0 on failure, which also clears out). Good at the end of the text,
     * GoodMoreData when another element follows. */
    static tagEnumStatusCode parse(const char* text, RelativePathElementStruct& out, unsigned int& position,
                                   void* nodeCache);

    NodeIdStruct m_referenceTypeId;
    unsigned char m_isInverse;
    unsigned char m_includeSubtypes;
    QualifiedNameStruct m_targetName;
};

class OSTRIK_EXPORT RelativePathStruct {
public:
    static constexpr unsigned int EncodingId = 542;

    RelativePathStruct() : m_noOfElements(0), m_elements(nullptr) {}
    RelativePathStruct(const RelativePathStruct& other);
    ~RelativePathStruct() { clear(); }
    RelativePathStruct& operator=(const RelativePathStruct& other);

    void clear();
    tagEnumStatusCode set(const RelativePathStruct& other);
    tagEnumStatusCode get(RelativePathStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_RelativePath& source);
    tagEnumStatusCode get(OpcUa_RelativePath& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;
    // Appends a deep copy; BadOutOfMemory keeps the list as it was.
    tagEnumStatusCode addElement(const RelativePathElementStruct* element);

    // The count first, then the elements in order.
    int compare(const RelativePathStruct* other) const;
    bool operator==(const RelativePathStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const RelativePathStruct& other) const { return compare(&other) != 0; }
    bool operator<(const RelativePathStruct& other) const { return compare(&other) < 0; }
    bool operator>(const RelativePathStruct& other) const { return compare(&other) > 0; }

    /* Reads a whole relative path text; every failure leaves out empty.
     * BadInvalidArgument for the empty text. */
    static tagEnumStatusCode parse(const char* text, RelativePathStruct& out, void* nodeCache);

    unsigned int m_noOfElements;
    RelativePathElementStruct* m_elements;
};

#endif
