/* Texts and byte strings between the object interface and the memory of the
 * allocator installed at library start, which the flat interface uses for
 * everything it hands out or takes over. */
#ifndef VELQUIN_STRINGTRANSFER_H_
#define VELQUIN_STRINGTRANSFER_H_

#include <string>

#include "ostrik_export.h"

class ByteStringStruct;

/* Takes over a text the flat interface allocated for the caller: a copy of
 * it, then the text is freed; null gives "". */
OSTRIK_EXPORT std::string getStringFromAllocatedMemory(const char* text);
/* A copy of text up to its first zero byte in allocator memory; null for an
 * empty text or when the allocation fails. */
OSTRIK_EXPORT char* allocateQxBString(const std::string& text);
// Empties one byte string record; the status of the clear.
OSTRIK_EXPORT unsigned int QxBHelperReleaseByteString(ByteStringStruct* byteString);
/* Empties the first count records of an array; the status of the last one
 * (Good for none). The array stays the caller's. */
OSTRIK_EXPORT unsigned int QxBHelperReleaseByteStrings(ByteStringStruct* byteStrings, unsigned long count);

namespace Velquin {
/* A copy of text up to its first zero byte, an empty text included, as the
 * views store what they are given; null only when the allocation fails. */
char* copyQxBString(const std::string& text);
}  // namespace Velquin

#endif
