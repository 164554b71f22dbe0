/*
 * Copies texts between std::string and memory of the library allocator, and clears byte string
 * records through the flat interface.
 */
#include "api/stringtransfer.h"

#include <cstring>

#include "capi/QxValueTypesApi.h"
#include "core/types/bytestringstruct.h"
#include "qx_memory.h"

std::string getStringFromAllocatedMemory(const char* text) {
    if (text == nullptr) return std::string();
    std::string copy(text);
    QxFreeMemory(const_cast<char*>(text));
    return copy;
}

namespace Velquin {
char* copyQxBString(const std::string& text) {
    const size_t length = std::strlen(text.c_str());  // up to the first zero byte
    // One byte more than the text for the terminator: "abc" takes 4 bytes and "" takes 1.
    char* copy = static_cast<char*>(QxAllocateMemory(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.c_str(), length);
    copy[length] = '\0';
    return copy;
}
}  // namespace Velquin

char* allocateQxBString(const std::string& text) {
    if (text.empty()) return nullptr;
    return Velquin::copyQxBString(text);
}

unsigned int QxBHelperReleaseByteString(ByteStringStruct* byteString) { return QxByteStringClear(byteString); }

unsigned int QxBHelperReleaseByteStrings(ByteStringStruct* byteStrings, unsigned long count) {
    // A null array with a nonzero count goes on as one null record, so the answer is the clear's
    // own status for null.
    if (byteStrings == nullptr) return count == 0 ? 0 : QxBHelperReleaseByteString(nullptr);
    unsigned int status = 0;
    for (unsigned long i = 0; i < count; ++i) status = QxBHelperReleaseByteString(&byteStrings[i]);
    return status;
}
