#include "structhelpers.h"

#include <string.h>

#include "qx_memory.h"

tagEnumStatusCode StructHelpers::CopyString(char*& target, const char* source) {
    QxFreeMemory(target);
    target = nullptr;
    if (source == nullptr) return QxStatus(OpcUa_Good);
    const size_t size = strlen(source) + 1;
    char* copy = static_cast<char*>(QxAllocateMemory(size));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, source, size);
    target = copy;
    return QxStatus(OpcUa_Good);
}
