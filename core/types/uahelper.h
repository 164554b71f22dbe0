/* Conversions between the core's texts and byte strings (installed
 * allocator) and the stack's strings (stack allocator), and deep copies of
 * the few stack records that the stack adapter keeps. Nothing is shared
 * between the two allocators: every conversion copies, except that a text
 * may change hands (TakeString) while both are the system heap. */
#ifndef UAHELPER_H_
#define UAHELPER_H_

#include <functional>
#include <string>

#include "opcua_builtintypes.h"
#include "opcua_crypto.h"
#include "opcua_statuscodes.h"
#include "opcua_types.h"
#include "ostrik_export.h"
#include "qx_types.h"

class ByteStringStruct;

class OSTRIK_EXPORT UaHelper {
public:
    UaHelper() {}
    ~UaHelper() {}

    /* True while the core's allocator and the stack's are both the system
     * heap (nothing installed, the platform's own memory functions): a block
     * of one may then be freed by the other. */
    static bool HeapIsShared();
    /* Hands the stack string's text to the core as it is, when the heaps are
     * shared and the string owns a text: target gets it (a C string: an
     * owned text always ends with a terminator at its length) and the
     * source is left the null string, freeing nothing. False (and nothing
     * changed) otherwise: the caller copies. */
    static bool TakeString(char*& target, OpcUa_String* source);
    // The target is released; a source with text gives it a copy, otherwise it stays null.
    static tagEnumStatusCode OpcUa_String_Copy(OpcUa_String* target, const OpcUa_String* source);
    static tagEnumStatusCode OpcUa_LocalizedText_Copy(OpcUa_LocalizedText* target, const OpcUa_LocalizedText* source);
    static tagEnumStatusCode OpcUa_UserTokenPolicy_Copy(OpcUa_UserTokenPolicy* target,
                                                        const OpcUa_UserTokenPolicy* source);
    static tagEnumStatusCode OpcUa_ApplicationDescription_Copy(OpcUa_ApplicationDescription* target,
                                                               const OpcUa_ApplicationDescription* source);
    static tagEnumStatusCode OpcUa_EndpointDescription_Copy(OpcUa_EndpointDescription* target,
                                                            const OpcUa_EndpointDescription* source);
    /* A null source (no data or a negative length) or null bytes release the
     * target; present bytes of length 0 give an empty byte string, not the
     * null one. */
    static tagEnumStatusCode OpcUa_ByteString_Copy(OpcUa_ByteString* target, const OpcUa_ByteString* source);
    static tagEnumStatusCode OpcUa_ByteString_Copy(OpcUa_ByteString* target, const unsigned char* bytes,
                                                   unsigned int length);
    static tagEnumStatusCode OpcUa_Key_Copy(OpcUa_Key* target, const OpcUa_Key* source);

    // The stack string's bytes; "" for a null string.
    static tagEnumStatusCode OpcUa_StringToTString(std::string& target, const OpcUa_String* source);
    // Frees the old text; a null stack string leaves it absent.
    static tagEnumStatusCode OpcUa_StringToQxString(char*& target, const OpcUa_String* source);
    // A new zero-terminated copy in stack memory; the old text is not released.
    static tagEnumStatusCode SetUtf8OpcUa_StringA(char*& target, const std::string& source);
    static tagEnumStatusCode SetAnsiOpcUa_StringA(char*& target, const std::string& source) {
        return SetUtf8OpcUa_StringA(target, source);
    }
    /* A non-empty text becomes an owned copy; an empty std::string releases
     * the stack string. A zero-terminated text keeps the difference between
     * absent (null: the null string) and empty ("": a string of length 0). */
    static tagEnumStatusCode SetUtf8OpcUa_String(OpcUa_String* target, const std::string& source);
    static tagEnumStatusCode SetUtf8OpcUa_String(OpcUa_String* target, const char* source);
    /* count 0: no array, Good. Otherwise a new stack array of count strings;
     * a failure leaves no array. */
    static tagEnumStatusCode OpcUa_Array_String_Copy(OpcUa_String*& target, const char* const* texts,
                                                     unsigned int count);
    static tagEnumStatusCode SetUtf8String(std::string& target, const std::string& source) {
        target = source;
        return QxStatus(OpcUa_Good);
    }
    static tagEnumStatusCode UaByteStringToByteStringStruct(ByteStringStruct& target, const OpcUa_ByteString& source);
    static tagEnumStatusCode ByteStringStructToUaByteString(OpcUa_ByteString& target, const ByteStringStruct& source);
    // By type id (unsigned), then namespace URI (same reference 0, absent first, then byte-wise).
    static int OpcUa_EncodeableType_Compare(const OpcUa_EncodeableType* a, const OpcUa_EncodeableType* b);
    static int OpcUa_String_Compare(const OpcUa_String* a, const OpcUa_String* b);

    /* Makes target an extension object holding a new stack record of the
     * given type (numeric type id encodingId in namespace 0, encoding kind 3)
     * that fill writes. Whatever target held before is released except its
     * namespace URI and server index, which stay. A failing fill leaves the
     * target without a body and is answered. */
    static tagEnumStatusCode WrapEncodeable(OpcUa_ExtensionObject& target, unsigned int encodingId,
                                            OpcUa_EncodeableType& type,
                                            const std::function<tagEnumStatusCode(void*)>& fill);
};

#endif
