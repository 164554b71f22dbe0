/*
 * Gives the byte string classes their text, raw data, copy and comparison operations on top of the
 * flat QxByteString functions. Text passes through two helpers that work on the record, one
 * building a string from pointer and length, the other storing a string's bytes with their count.
 * The remaining operations are written once in a macro that relies only on record(), so both
 * classes behave alike.
 */
#include "api/values/bytestring.h"
#include "qx_types.h"

#include "api/stringtransfer.h"
#include "capi/QxValueTypesApi.h"
#include "opcua_statuscodes.h"

namespace Velquin {

/* A byte string keeps every byte of a text, zero bytes included: the text
 * goes in and comes out by its length, never by its terminator. */
namespace ByteStringText {
namespace {

// The statuses of the two getters are not looked at. Length and data start as 0 and null instead,
// so a getter that writes nothing leads to an empty string.
std::string read(const ByteStringStruct* record) {
    uint32_t length = 0;
    uint8_t* data = nullptr;
    QxByteStringGetLength(record, &length);
    QxByteStringGetData(record, &data);
    // Building a std::string from a null pointer is undefined, so the pointer is tested as well as
    // the length.
    if (data == nullptr || length == 0) return std::string();
    // The length decides where the text ends: the three bytes 'a', 0, 'b' give a string of size 3,
    // where a constructor without the length would stop after 'a'.
    return std::string(reinterpret_cast<const char*>(data), length);
}

tagEnumStatusCode write(ByteStringStruct* record, const std::string& text) {
    // The record's length is 32 bits: a longer text cannot be held whole.
    if (text.size() > UINT32_MAX) return QxStatus(OpcUa_BadInvalidArgument);
    // The size test above makes this narrowing cast lossless. An empty text arrives here as length
    // 0 with a pointer that is not null.
    return QxStatus(QxByteStringInit(record, static_cast<uint32_t>(text.size()),
                                     reinterpret_cast<const uint8_t*>(text.data())));
}

}  // namespace
}  // namespace ByteStringText

/* The operations of both classes on their record. A null argument is refused
 * (set: BadInvalidArgument, compare: not equal), so that neither reaches the
 * flat functions with a null record. */
#define VELQUIN_BYTESTRING_OPERATIONS(C)                                                                  \
    unsigned int C::getSize() const {                                                                     \
        uint32_t length = 0;                                                                              \
        QxByteStringGetLength(record(), &length);                                                         \
        return length;                                                                                    \
    }                                                                                                     \
    unsigned char* C::getDataPointer() const {                                                            \
        uint8_t* data = nullptr;                                                                          \
        QxByteStringGetData(record(), &data);                                                             \
        return data;                                                                                      \
    }                                                                                                     \
    std::string C::getStringFromUtf8() const { return ByteStringText::read(record()); }                   \
    tagEnumStatusCode C::setUtf8String(const std::string& text) { return ByteStringText::write(record(), text); } \
    std::string C::toString() const { return getStringFromAllocatedMemory(QxByteStringToString(record())); } \
    tagEnumStatusCode C::set(const IByteString* other) {                                                  \
        if (other == nullptr) return QxStatus(OpcUa_BadInvalidArgument);                                 \
        return QxStatus(                                                                                  \
            QxByteStringSet(record(), static_cast<const ByteStringStruct*>(other->getInternHandle())));   \
    }                                                                                                     \
    tagEnumStatusCode C::set(const IByteString& other) { return set(&other); }                            \
    bool C::compare(const IByteString& other) const { return compare(&other); }                          \
    bool C::compare(const IByteString* other) const {                                                     \
        if (other == nullptr) return false;                                                               \
        return QxByteStringCompare(record(), static_cast<const ByteStringStruct*>(other->getInternHandle())) == 0; \
    }                                                                                                     \
    bool C::operator==(const IByteString& other) { return compare(other); }                               \
    bool C::operator!=(const IByteString& other) { return !compare(other); }                              \
    tagEnumStatusCode C::clear() { return QxStatus(QxByteStringClear(record())); }                        \
    bool C::init(unsigned int length, const unsigned char* data) {                                        \
        return !QxStatusIsBad(QxStatus(QxByteStringInit(record(), length, data)));                        \
    }

// The reference overloads of set and compare pass the address on to the pointer overloads, so the
// null test and the cast exist once. That cast is unchecked: whatever IByteString is passed must
// hand out a ByteStringStruct from getInternHandle. Here compare answers true for equal, the
// reverse sense of the flat function's 0, and both operators build on it. The init method folds
// its status into a bool that is false only for a bad status. A pointer from getDataPointer
// carries no length, so it needs getSize beside it.
VELQUIN_BYTESTRING_OPERATIONS(ByteString)
VELQUIN_BYTESTRING_OPERATIONS(InnerByteString)

}  // namespace Velquin
