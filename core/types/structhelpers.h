/* Text and byte helpers of the core's records: texts are zero-terminated
 * strings in memory of the installed allocator, null when absent; every
 * block comes from QxAllocateMemory and goes back through QxFreeMemory. */
#ifndef STRUCTHELPERS_H_
#define STRUCTHELPERS_H_

#include <string>

#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"

class ByteStringStruct;

class OSTRIK_EXPORT StructHelpers {
public:
    // Frees the text and sets it absent.
    static void ReleaseString(char*& text);
    /* Frees the old text of target; an absent source leaves it absent (Good);
     * otherwise target becomes a copy of source (BadOutOfMemory leaves it
     * absent). */
    static tagEnumStatusCode CopyString(char*& target, const char* source);
    // A zero-terminated copy of the string's bytes.
    static tagEnumStatusCode CopyString(char*& target, const std::string& source);
    static tagEnumStatusCode ReplaceString(char*& target, const char* source) { return CopyString(target, source); }
    // Both absent, or both present with the same bytes.
    static bool CompareString(const char* a, const char* b);

    // Clears and frees an owned record and sets the reference absent.
    static void ReleaseByteString(ByteStringStruct*& byteString);
    /* Into a record that the reference owns (allocated when absent and the
     * source present); an absent source empties an existing record. A
     * source with a length but no data is BadInvalidArgument. */
    static tagEnumStatusCode CopyByteStringStruct(ByteStringStruct*& target, const ByteStringStruct* source);
    static tagEnumStatusCode CopyByteStringStruct(ByteStringStruct& target, const ByteStringStruct& source);
    static tagEnumStatusCode ReplaceByteStringStruct(ByteStringStruct*& target, const ByteStringStruct* source);

    /* A new text of two upper-case hexadecimal digits per byte; the old text
     * is not released. */
    static tagEnumStatusCode MakeHexString(char*& text, const unsigned char* bytes, unsigned int length);
    /* Stack memory from pairs of digits 0-9 and A-F (an odd last character is
     * ignored). Any other character answers Bad; the bytes from there on are
     * zero. */
    static tagEnumStatusCode MakeBufFromHexString(OpcUa_ByteString& target, const char* text);
    // A new copy of length bytes (null for length 0).
    static tagEnumStatusCode AllocByteBuffer(unsigned char*& target, const unsigned char* source, unsigned int length);

    /* Reads an unsigned decimal from [s, end) as the C library's "%u" would
     * (leading white space and a sign accepted), but without wrapping: Fits
     * only when the value is at most limit and not negative. after is left
     * behind the digits (untouched when nothing was read). */
    enum ScanResult { NothingRead, Fits, DoesNotFit };
    static ScanResult ScanUnsigned(const char* s, const char* end, unsigned long long limit, unsigned int& value,
                                   const char*& after);
};

#endif
