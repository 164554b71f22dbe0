/* An OPC UA ByteString owned by the core: a length and bytes in memory of the
 * installed allocator. Absent data always goes with length 0; that is the
 * empty byte string. Data with length 0 is a present, empty byte string. */
#ifndef BYTESTRINGSTRUCT_H_
#define BYTESTRINGSTRUCT_H_

#include <string>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT ByteStringStruct {
public:
    ByteStringStruct() : m_length(0), m_pData(nullptr) {}
    ByteStringStruct(unsigned int length, const unsigned char* bytes);
    ByteStringStruct(const ByteStringStruct& other);
    ~ByteStringStruct() { clear(); }
    ByteStringStruct& operator=(const ByteStringStruct& other);
    ByteStringStruct& operator=(const OpcUa_ByteString& other);

    /* Absent bytes give the empty byte string whatever the length; otherwise
     * a copy of length bytes. BadOutOfMemory leaves it empty. */
    tagEnumStatusCode init(unsigned int length, const unsigned char* bytes);
    // length uninitialised bytes; BadOutOfMemory leaves it empty.
    tagEnumStatusCode alloc(unsigned int length);
    void clear();

    tagEnumStatusCode set(const ByteStringStruct& other);
    // A stack byte string without data, or with a length below 1 and no data, gives the empty byte string.
    tagEnumStatusCode set(const OpcUa_ByteString& other);
    tagEnumStatusCode get(ByteStringStruct& other) const { return other.set(*this); }
    // The target is released first; the bytes are copied into stack memory.
    tagEnumStatusCode get(OpcUa_ByteString& other) const;
    // A copy from the installed allocator that the receiver frees; 0 and null when empty.
    tagEnumStatusCode get(unsigned int& length, unsigned char*& bytes) const;

    unsigned int getLength() const { return m_length; }
    const unsigned char* getData() const { return m_pData; }
    unsigned char* getData() { return m_pData; }

    /* Absent data first (two absent equal), then the shorter first, then the
     * byte comparison's own result. A null other counts as absent. */
    int compare(const ByteStringStruct& other) const;
    int compare(const ByteStringStruct* other) const;
    bool operator==(const ByteStringStruct& other) const { return compare(other) == 0; }
    bool operator!=(const ByteStringStruct& other) const { return compare(other) != 0; }

    // 'ByteString[3]= 01 02 ff'; at most 60 bytes, then "..."; "ByteString[0]" when empty.
    std::string toString() const;
    // The bytes unchanged as a text of the same length.
    tagEnumStatusCode getStringFromUtf8(std::string& text) const;
    // The same as a new zero-terminated text of the installed allocator.
    tagEnumStatusCode getStringFromUtf8_API(char*& text) const;
    // The text's bytes without the terminator; a null text is BadInvalidArgument.
    tagEnumStatusCode setUtf8FromString(const char* text);

    unsigned int m_length;
    unsigned char* m_pData;
};

#endif
