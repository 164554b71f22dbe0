/*
 * Manages owned lists of texts and converts them to and from the stack's string arrays. Copy and
 * FromStack release the old list, then store a zeroed array and its full count before filling any
 * entry, so Release can free a list that was only partly filled. ToStack works the other way and
 * overwrites its outputs without releasing them.
 */
#include "textlist.h"

#include "nalto_stringstream.h"
#include "opcua_memory.h"
#include "qx_memory.h"
#include "structhelpers.h"
#include "uahelper.h"

namespace TextList {

namespace {
char** NewArray(size_t count) {
    // Keeps the byte size within 32 bits: with 8-byte pointers at most 536870911 entries pass.
    // Callers sort out a count of 0 beforehand, so null means failure to them.
    if (count == 0 || count > 0xFFFFFFFFu / sizeof(char*)) return nullptr;
    return static_cast<char**>(QxAllocateMemoryInitialized(sizeof(char*) * count));
}
}  // namespace

void Release(unsigned int& count, char**& texts) {
    // The entries go before the array that holds their addresses. A null array skips the loop
    // whatever the count says.
    for (unsigned int i = 0; texts != nullptr && i < count; ++i) QxFreeMemory(texts[i]);
    QxFreeMemory(texts);
    texts = nullptr;
    count = 0;
}

tagEnumStatusCode Copy(unsigned int& count, char**& texts, unsigned int sourceCount, const char* const* source) {
    // The old list is freed before source is read, so source must not be the list's own array.
    Release(count, texts);
    if (sourceCount == 0 || source == nullptr) return QxStatus(OpcUa_Good);
    char** array = NewArray(sourceCount);
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    texts = array;
    count = sourceCount;
    for (unsigned int i = 0; i < sourceCount; ++i) {
        // CopyString frees the old entry first, which works only because NewArray zeroed the
        // array.
        const tagEnumStatusCode status = StructHelpers::CopyString(texts[i], source[i]);
        if (QxStatusIsBad(status)) return status;
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode FromStack(unsigned int& count, char**& texts, OpcUa_Int32 sourceCount, const OpcUa_String* source) {
    Release(count, texts);
    if (sourceCount <= 0 || source == nullptr) return QxStatus(OpcUa_Good);
    char** array = NewArray(static_cast<size_t>(sourceCount));
    if (array == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    texts = array;
    count = static_cast<unsigned int>(sourceCount);
    for (OpcUa_Int32 i = 0; i < sourceCount; ++i) {
        if (OpcUa_String_IsNull(&source[i])) continue;
        if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(texts[i], &source[i]))) return QxStatus(OpcUa_Bad);
    }
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode ToStack(OpcUa_Int32& count, OpcUa_String*& strings, unsigned int sourceCount,
                          const char* const* source) {
    count = 0;
    strings = nullptr;
    if (sourceCount == 0) return QxStatus(OpcUa_Good);
    // The stack counts in signed 32 bits, so a larger list cannot be expressed.
    if (sourceCount > 0x7FFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    const tagEnumStatusCode status = UaHelper::OpcUa_Array_String_Copy(strings, source, sourceCount);
    // Set only on success; after a failure the count stays 0.
    if (!QxStatusIsBad(status)) count = static_cast<OpcUa_Int32>(sourceCount);
    return status;
}

int Compare(unsigned int countA, const char* const* a, unsigned int countB, const char* const* b) {
    // Length outranks content: a list with just "z" comes before one with "a" and "b".
    if (countA != countB) return countA < countB ? -1 : 1;
    for (unsigned int i = 0; i < countA && a != nullptr && b != nullptr; ++i) {
        const int result = NaltoUtil::StringUtils::compare(a[i], b[i]);
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace TextList
