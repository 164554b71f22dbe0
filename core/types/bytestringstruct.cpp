/*
 * Owns a block of raw bytes from the Qx allocator and converts it to and from the stack's byte
 * string, plain text and a printable hex form. Construction from bytes, assignment and the set
 * overloads lead to init, which copies before it releases the old block; alloc instead hands out a
 * block for the caller to fill. The data pointer, not the length, tells an absent byte string from
 * a present empty one, so the get overloads and compare test the pointer first.
 */
#include "bytestringstruct.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "opcua_memory.h"
#include "qx_memory.h"
#include "structhelpers.h"

// Delegating to the default constructor gives init a null pointer to release; without it clear
// would free an indeterminate one. A failed allocation is not reported: the object is then empty.
ByteStringStruct::ByteStringStruct(unsigned int length, const unsigned char* bytes) : ByteStringStruct() {
    init(length, bytes);
}

ByteStringStruct::ByteStringStruct(const ByteStringStruct& other) : ByteStringStruct() { set(other); }

ByteStringStruct& ByteStringStruct::operator=(const ByteStringStruct& other) {
    set(other);
    return *this;
}

ByteStringStruct& ByteStringStruct::operator=(const OpcUa_ByteString& other) {
    set(other);
    return *this;
}

void ByteStringStruct::clear() {
    QxFreeMemory(m_pData);
    m_pData = nullptr;
    m_length = 0;
}

tagEnumStatusCode ByteStringStruct::init(unsigned int length, const unsigned char* bytes) {
    if (bytes == nullptr) {
        clear();
        return QxStatus(OpcUa_Good);
    }
    // Copy before clearing: the bytes may be this byte string's own. A
    // present byte string of length 0 still owns a (one-byte) block.
    unsigned char* copy = static_cast<unsigned char*>(QxAllocateMemory(length > 0 ? length : 1));
    // Length 0 skips the copy: the one-byte block is there only to make the pointer non-null.
    if (copy != nullptr && length > 0) memcpy(copy, bytes, length);
    clear();
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_pData = copy;
    m_length = length;
    return QxStatus(OpcUa_Good);
}

// Unlike init, this releases the old bytes before asking for the new block, so a pointer from an
// earlier getData is dead afterwards even on failure.
tagEnumStatusCode ByteStringStruct::alloc(unsigned int length) {
    clear();
    unsigned char* block = static_cast<unsigned char*>(QxAllocateMemory(length > 0 ? length : 1));
    if (block == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    m_pData = block;
    m_length = length;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ByteStringStruct::set(const ByteStringStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    return init(other.m_length, other.m_pData);
}

tagEnumStatusCode ByteStringStruct::set(const OpcUa_ByteString& other) {
    // A negative length counts as absent; the cast below would turn -1 into 4294967295 bytes to
    // read.
    if (other.Data == nullptr || other.Length < 0) {
        clear();
        return QxStatus(OpcUa_Good);
    }
    return init(static_cast<unsigned int>(other.Length), other.Data);
}

tagEnumStatusCode ByteStringStruct::get(OpcUa_ByteString& other) const {
    // The target must already be a valid stack byte string, because Clear releases the data it
    // points to.
    OpcUa_ByteString_Clear(&other);
    if (m_pData == nullptr) return QxStatus(OpcUa_Good);
    // The stack's length is signed: a longer byte string has no stack form.
    if (m_length > static_cast<unsigned int>(INT_MAX)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Byte* copy = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(m_length > 0 ? m_length : 1));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    if (m_length > 0) memcpy(copy, m_pData, m_length);
    other.Data = copy;
    other.Length = static_cast<OpcUa_Int32>(m_length);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ByteStringStruct::get(unsigned int& length, unsigned char*& bytes) const {
    // A block the caller still holds in bytes is overwritten here, not freed. The length is filled
    // in only after the copy succeeded.
    length = 0;
    bytes = nullptr;
    if (m_pData == nullptr) return QxStatus(OpcUa_Good);
    tagEnumStatusCode status = StructHelpers::AllocByteBuffer(bytes, m_pData, m_length);
    if (QxStatusIsBad(status)) return status;
    length = m_length;
    return status;
}

// Length decides before content, so this is not dictionary order: the single byte ff sorts before
// the two bytes 00 00.
int ByteStringStruct::compare(const ByteStringStruct& other) const {
    if (m_pData == nullptr) return other.m_pData == nullptr ? 0 : -1;
    if (other.m_pData == nullptr) return 1;
    if (m_length != other.m_length) return m_length < other.m_length ? -1 : 1;
    if (m_length == 0) return 0;
    return memcmp(m_pData, other.m_pData, m_length);
}

int ByteStringStruct::compare(const ByteStringStruct* other) const {
    if (other == nullptr) return m_pData == nullptr ? 0 : 1;
    return compare(*other);
}

std::string ByteStringStruct::toString() const {
    if (m_length == 0 || m_pData == nullptr) return "ByteString[0]";
    std::string text = "ByteString[" + std::to_string(m_length) + "]=";
    static const char digits[] = "0123456789abcdef";
    // The prefix keeps the full length while the digits stop at 60 bytes: 61 bytes print as
    // ByteString[61]=, 60 pairs and the dots.
    const unsigned int shown = m_length > 60 ? 60 : m_length;
    for (unsigned int i = 0; i < shown; ++i) {
        text += ' ';
        text += digits[m_pData[i] >> 4];
        text += digits[m_pData[i] & 0x0F];
    }
    if (m_length > 60) text += "...";
    return text;
}

// Passing the length to assign keeps zero bytes inside the text. Whether the bytes are valid UTF-8
// is not checked.
tagEnumStatusCode ByteStringStruct::getStringFromUtf8(std::string& text) const {
    if (m_pData == nullptr)
        text.clear();
    else
        text.assign(reinterpret_cast<const char*>(m_pData), m_length);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ByteStringStruct::getStringFromUtf8_API(char*& text) const {
    std::string utf8;
    getStringFromUtf8(utf8);
    return StructHelpers::CopyString(text, utf8);
}

tagEnumStatusCode ByteStringStruct::setUtf8FromString(const char* text) {
    // Null clears and answers an error, whereas "" becomes a present byte string of length 0.
    if (text == nullptr) {
        clear();
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    return init(static_cast<unsigned int>(strlen(text)), reinterpret_cast<const unsigned char*>(text));
}
