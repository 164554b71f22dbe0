/*
 * Copies, releases and converts the texts and byte strings that records own through raw pointers.
 * The CopyString and byte string copy functions dispose of the target's old content, whereas
 * MakeHexString and AllocByteBuffer merely overwrite the pointer, so their callers release first.
 * ReplaceByteStringStruct builds on the pointer copy, which builds on the reference copy.
 * MakeBufFromHexString alone uses the stack's allocator, because its result belongs to a stack
 * record. ScanUnsigned allocates nothing and works on a bounded range.
 */
#include "structhelpers.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

#include "bytestringstruct.h"
#include "opcua_memory.h"
#include "qx_memory.h"

// The pointer is taken by reference so that the caller's own variable becomes null and keeps no
// freed address.
void StructHelpers::ReleaseString(char*& text) {
    QxFreeMemory(text);
    text = nullptr;
}

tagEnumStatusCode StructHelpers::CopyString(char*& target, const char* source) {
    // Copy before freeing: the source may be the target's own text.
    char* copy = nullptr;
    if (source != nullptr) {
        // One byte more than strlen for the terminator, which memcpy then brings along: "abc"
        // takes 4 bytes.
        const size_t size = strlen(source) + 1;
        copy = static_cast<char*>(QxAllocateMemory(size));
        if (copy != nullptr) memcpy(copy, source, size);
    }
    QxFreeMemory(target);
    target = copy;
    // A null copy can mean an absent source or a failed allocation; only the second is an error.
    if (source != nullptr && copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    return QxStatus(OpcUa_Good);
}

// An empty string gives a one-byte block holding just the terminator, so the text is present and
// empty, not absent. Zero bytes inside the string are copied too, but readers of the text stop at
// the first one.
tagEnumStatusCode StructHelpers::CopyString(char*& target, const std::string& source) {
    QxFreeMemory(target);
    target = nullptr;
    char* copy = static_cast<char*>(QxAllocateMemory(source.size() + 1));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, source.data(), source.size());
    copy[source.size()] = '\0';
    target = copy;
    return QxStatus(OpcUa_Good);
}

bool StructHelpers::CompareString(const char* a, const char* b) {
    // With at least one side null, the pointers are equal only when both are. An absent text
    // therefore differs from an empty one.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

void StructHelpers::ReleaseByteString(ByteStringStruct*& byteString) {
    if (byteString != nullptr) {
        // The record lives in raw allocator memory and no destructor runs on it, so its bytes must
        // be released by hand before the block goes.
        byteString->clear();
        QxFreeMemory(byteString);
    }
    byteString = nullptr;
}

tagEnumStatusCode StructHelpers::CopyByteStringStruct(ByteStringStruct*& target, const ByteStringStruct* source) {
    if (target != nullptr) {
        target->clear();
        // The emptied record stays allocated, so the pointer is still non-null afterwards;
        // ReplaceByteStringStruct leaves null in this case.
        if (source == nullptr) return QxStatus(OpcUa_Good);
    } else {
        if (source == nullptr) return QxStatus(OpcUa_Good);
        // An all-zero record is the empty byte string.
        target = static_cast<ByteStringStruct*>(QxAllocateMemoryInitialized(sizeof(ByteStringStruct)));
        if (target == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    }
    // If this copy fails, a newly allocated record stays in target and is still the caller's to
    // release.
    return CopyByteStringStruct(*target, *source);
}

tagEnumStatusCode StructHelpers::CopyByteStringStruct(ByteStringStruct& target, const ByteStringStruct& source) {
    // Clearing the target would destroy the source when both are the same record.
    if (&target == &source) return QxStatus(OpcUa_Good);
    target.clear();
    if (source.m_length == 0) {
        // Keep the difference between a present empty and an absent byte string.
        return source.m_pData == nullptr ? QxStatus(OpcUa_Good) : target.init(0, source.m_pData);
    }
    // The target is already cleared at this point, so the error leaves it empty.
    if (source.m_pData == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    return target.init(source.m_length, source.m_pData);
}

tagEnumStatusCode StructHelpers::ReplaceByteStringStruct(ByteStringStruct*& target, const ByteStringStruct* source) {
    // Releasing the target first would free the very record that is to be copied.
    if (source != nullptr && source == target) return QxStatus(OpcUa_Good);
    ReleaseByteString(target);
    return CopyByteStringStruct(target, source);
}

tagEnumStatusCode StructHelpers::MakeHexString(char*& text, const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789ABCDEF";
    if (bytes == nullptr && length > 0) return QxStatus(OpcUa_BadInvalidArgument);
    // Widened before doubling, since a 32-bit product would wrap to 0 for a length of 0x80000000.
    // A length of 3 needs 7 characters.
    const size_t size = 2 * static_cast<size_t>(length) + 1;
    char* hex = static_cast<char*>(QxAllocateMemory(size));
    if (hex == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: byte 0xA7 gives 'A' and then '7'.
        hex[2 * i] = digits[bytes[i] >> 4];
        hex[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    hex[size - 1] = '\0';
    // Assigned only on success, so a failure leaves the caller's text as it was. Length 0 gives an
    // empty text, even with null bytes.
    text = hex;
    return QxStatus(OpcUa_Good);
}

namespace {
// Lower-case letters count as invalid and answer -1.
int UpperHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

tagEnumStatusCode StructHelpers::MakeBufFromHexString(OpcUa_ByteString& target, const char* text) {
    OpcUa_ByteString_Clear(&target);
    if (text == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const size_t count = strlen(text) / 2;
    if (count == 0) return QxStatus(OpcUa_Good);
    // The record's Length is a signed 32-bit number and could not hold a larger count.
    if (count > static_cast<size_t>(INT_MAX)) return QxStatus(OpcUa_BadOutOfMemory);
    OpcUa_Byte* data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count)));
    if (data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Zero first, so that a text that stops converting leaves no unset bytes.
    memset(data, 0, count);
    // The record owns the block before conversion starts, so a later clear of target frees it even
    // after a Bad answer. "0AZ1" gives Length 2 and the bytes 10 and 0: the first pair converts,
    // then Z stops the loop.
    target.Data = data;
    target.Length = static_cast<OpcUa_Int32>(count);
    for (size_t i = 0; i < count; ++i) {
        const int high = UpperHexDigit(text[2 * i]);
        const int low = UpperHexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return QxStatus(OpcUa_Bad);
        data[i] = static_cast<OpcUa_Byte>(high * 16 + low);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode StructHelpers::AllocByteBuffer(unsigned char*& target, const unsigned char* source,
                                                 unsigned int length) {
    // Reset before the checks so that every failure answers null. The source pointer was passed by
    // value and stays usable even if it equalled target.
    target = nullptr;
    if (length == 0) return QxStatus(OpcUa_Good);
    if (source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    unsigned char* copy = static_cast<unsigned char*>(QxAllocateMemory(length));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, source, length);
    target = copy;
    return QxStatus(OpcUa_Good);
}

StructHelpers::ScanResult StructHelpers::ScanUnsigned(const char* s, const char* end, unsigned long long limit,
                                                      unsigned int& value, const char*& after) {
    while (s < end && isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    // A lone sign or a sign followed by a letter ends here, before value and after are touched.
    if (s >= end || *s < '0' || *s > '9') return NothingRead;
    unsigned long long number = 0;
    bool tooLarge = false;
    while (s < end && *s >= '0' && *s <= '9') {
        number = number * 10 + static_cast<unsigned long long>(*s - '0');
        // With limit 255, "300" goes 3, 30, 300 and is then held at 256; a further digit makes at
        // least 2560 and is held again, so the number never wraps. limit must leave room for that
        // multiplication and must itself fit an unsigned int, because of the cast below.
        if (number > limit) {
            tooLarge = true;
            number = limit + 1;  // saturate; keep consuming the digits
        }
        ++s;
    }
    after = s;
    // "-0" fits as 0 while "-5" does not. On DoesNotFit, after already points behind the digits
    // but value keeps its old content.
    if (tooLarge || (negative && number != 0)) return DoesNotFit;
    value = static_cast<unsigned int>(number);
    return Fits;
}
