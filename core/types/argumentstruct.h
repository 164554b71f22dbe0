/* An OPC UA Argument (a method's input or output description). */
#ifndef ARGUMENTSTRUCT_H_
#define ARGUMENTSTRUCT_H_

#include <string>
#include <vector>

#include "localizedtextstruct.h"
#include "nodeidstruct.h"
#include "opcua_types.h"

class OSTRIK_EXPORT ArgumentStruct {
public:
    // The numeric id of the Argument's default binary encoding.
    static constexpr unsigned int EncodingId = 298;

    ArgumentStruct() : m_name(nullptr), m_valueRank(0), m_noOfArrayDimensions(0), m_arrayDimensions(nullptr) {}
    ArgumentStruct(const ArgumentStruct& other);
    ~ArgumentStruct() { clear(); }
    ArgumentStruct& operator=(const ArgumentStruct& other);

    void clear();
    // DataType, Name, ValueRank, ArrayDimensions, Description.
    int compare(const ArgumentStruct* other) const;
    bool operator==(const ArgumentStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const ArgumentStruct& other) const { return compare(&other) != 0; }
    bool operator<(const ArgumentStruct& other) const { return compare(&other) < 0; }
    bool operator>(const ArgumentStruct& other) const { return compare(&other) > 0; }

    // Deep copy; a failing step keeps the fields copied before it.
    tagEnumStatusCode set(const ArgumentStruct& other, bool mergeTexts);
    tagEnumStatusCode get(ArgumentStruct& other) const { return other.set(*this, false); }
    tagEnumStatusCode set(const OpcUa_Argument& source);
    tagEnumStatusCode get(OpcUa_Argument& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;

    tagEnumStatusCode setName(const char* name);
    /* Stores the rank; dimensions that no longer match it are replaced by
     * rank dimensions of length 0 (none for a rank below 1). */
    tagEnumStatusCode setValueRank(int valueRank);
    /* Replaces the dimensions; a rank that does not match the new count
     * becomes the count (or -1 for none). */
    tagEnumStatusCode setArrayDimensions(unsigned int count, const unsigned int* lengths);
    // A zero-filled copy from the installed allocator; 0 and null when there are none.
    tagEnumStatusCode getArrayDimensions(unsigned int& count, unsigned int*& lengths) const;

    NodeIdStruct m_dataType;
    char* m_name;
    int m_valueRank;
    unsigned int m_noOfArrayDimensions;
    unsigned int* m_arrayDimensions;
    LocalizedTextStruct m_description;

private:
    void releaseArrayDimensions();
    tagEnumStatusCode copyArrayDimensions(unsigned int count, const unsigned int* lengths);
};

#endif
