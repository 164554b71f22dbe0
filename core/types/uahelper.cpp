/*
 * Moves texts, byte strings and a few nested records between the core's memory and the stack's,
 * copying in both directions apart from one hand-over of a text. Text bound for a stack string
 * goes through one attach routine, and the record copies are built from the string and byte string
 * copies, an endpoint from an application, an application from a localized text. The copies of
 * policies, applications and endpoints stop at the first bad status and then clear the whole
 * target. Stack records given as targets must be initialized beforehand, because their old content
 * is released.
 */
#include "uahelper.h"

#include <limits.h>
#include <string.h>

#include "bytestringstruct.h"
#include "opcua_memory.h"
#include "opcua_p_interface.h"
#include "opcua_p_memory.h"
#include "opcua_proxystub.h"
#include "qx_memory.h"

namespace {
// An owned copy of length bytes; the stack string stays null when it fails.
tagEnumStatusCode AttachBytes(OpcUa_String* target, const char* bytes, size_t length) {
    // The stack counts string bytes in 32 bits, so a longer text would be cut short by the cast
    // below.
    if (length >= 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    // The two true flags ask for a copy and for freeing that copy on clear. The const_cast
    // therefore only satisfies the signature, and the caller keeps its own bytes.
    const OpcUa_StatusCode status = OpcUa_String_AttachToString(const_cast<OpcUa_StringA>(bytes),
                                                                static_cast<OpcUa_UInt32>(length), 0, OpcUa_True,
                                                                OpcUa_True, target);
    // Resetting the string after a failure lets the caller clear it again without touching a
    // half-made text.
    if (OpcUa_IsBad(status)) {
        OpcUa_String_Clear(target);
        OpcUa_String_Initialize(target);
    }
    return QxStatus(status);
}
}  // namespace

// Checks the core's side first, then the stack's call table. All three memory functions must be
// the platform's own, since a block may be allocated, resized or freed on either side. Without a
// table the answer is false, which makes callers copy.
bool UaHelper::HeapIsShared() {
    if (QxMemoryIsSystemHeap() == 0) return false;
    const OpcUa_Port_CallTable* table = OpcUa_ProxyStub_g_PlatformLayerCalltable;
    return table != nullptr && table->MemAlloc == &OpcUa_P_Memory_Alloc &&
           table->MemReAlloc == &OpcUa_P_Memory_ReAlloc && table->MemFree == &OpcUa_P_Memory_Free;
}

bool UaHelper::TakeString(char*& target, OpcUa_String* source) {
    // The free-on-clear flag marks a text the string owns. A string merely attached to someone
    // else's bytes lacks it and must not be handed over, as the core would later free memory that
    // was never its own.
    if (source == nullptr || !_OpcUa_IsUaString(source) || source->strContent == nullptr ||
        (source->flags & OPCUA_STRING_FLAG_FREE_ON_CLEAR) == 0 || !HeapIsShared())
        return false;
    // The previous pointer in target is overwritten, not freed, so the caller has to release an
    // old text first.
    target = source->strContent;
    // Initialize frees nothing: the text is the target's now.
    ::OpcUa_String_Initialize(source);
    return true;
}

// The target is released before the source is read, so the two must not be the same string. A null
// source is a valid value here and gives a null string with a good status.
tagEnumStatusCode UaHelper::OpcUa_String_Copy(OpcUa_String* target, const OpcUa_String* source) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    ::OpcUa_String_Clear(target);
    if (source == nullptr || ::OpcUa_String_IsNull(source)) return QxStatus(OpcUa_Good);
    return AttachBytes(target, ::OpcUa_String_GetRawString(source), ::OpcUa_String_StrSize(source));
}

// Unlike the string copy, this needs a source. When the locale fails after the text has been
// copied, the clear drops the text as well, so the target never keeps one half of the pair.
tagEnumStatusCode UaHelper::OpcUa_LocalizedText_Copy(OpcUa_LocalizedText* target, const OpcUa_LocalizedText* source) {
    if (target == nullptr || source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    tagEnumStatusCode status = OpcUa_String_Copy(&target->Text, &source->Text);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->Locale, &source->Locale);
    if (QxStatusIsBad(status)) ::OpcUa_LocalizedText_Clear(target);
    return status;
}

// The status is carried along the chain: once one string fails, the remaining copies are skipped
// and the first failure is the one returned.
tagEnumStatusCode UaHelper::OpcUa_UserTokenPolicy_Copy(OpcUa_UserTokenPolicy* target,
                                                       const OpcUa_UserTokenPolicy* source) {
    if (target == nullptr || source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    target->TokenType = source->TokenType;
    tagEnumStatusCode status = OpcUa_String_Copy(&target->PolicyId, &source->PolicyId);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->IssuedTokenType, &source->IssuedTokenType);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->IssuerEndpointUrl, &source->IssuerEndpointUrl);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->SecurityPolicyUri, &source->SecurityPolicyUri);
    if (QxStatusIsBad(status)) ::OpcUa_UserTokenPolicy_Clear(target);
    return status;
}

// Scalars, strings and the application name are replaced one by one by the nested copies. The
// discovery URLs need their own handling, since the old array must be released and a new one
// allocated with the source's count.
tagEnumStatusCode UaHelper::OpcUa_ApplicationDescription_Copy(OpcUa_ApplicationDescription* target,
                                                              const OpcUa_ApplicationDescription* source) {
    if (target == nullptr || source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    target->ApplicationType = source->ApplicationType;
    tagEnumStatusCode status = OpcUa_String_Copy(&target->ApplicationUri, &source->ApplicationUri);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->ProductUri, &source->ProductUri);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->GatewayServerUri, &source->GatewayServerUri);
    if (!QxStatusIsBad(status))
        status = OpcUa_String_Copy(&target->DiscoveryProfileUri, &source->DiscoveryProfileUri);
    if (!QxStatusIsBad(status)) status = OpcUa_LocalizedText_Copy(&target->ApplicationName, &source->ApplicationName);
    if (!QxStatusIsBad(status)) {
        // Each string owns its text separately from the array block, so the elements have to be
        // cleared before the block is freed.
        for (OpcUa_Int32 i = 0; i < target->NoOfDiscoveryUrls && target->DiscoveryUrls != nullptr; ++i)
            ::OpcUa_String_Clear(&target->DiscoveryUrls[i]);
        OpcUa_Memory_Free(target->DiscoveryUrls);
        // Pointer and count are reset at once, because the clear on a later failure would
        // otherwise walk and free the old array a second time.
        target->DiscoveryUrls = nullptr;
        target->NoOfDiscoveryUrls = 0;
        // A negative count, or a positive count without an array, is malformed input. A count of 0
        // passes both branches and leaves the target without URLs.
        if (source->NoOfDiscoveryUrls < 0 || (source->NoOfDiscoveryUrls > 0 && source->DiscoveryUrls == nullptr)) {
            status = QxStatus(OpcUa_BadInvalidArgument);
        } else if (source->NoOfDiscoveryUrls > 0) {
            const size_t size = sizeof(OpcUa_String) * static_cast<size_t>(source->NoOfDiscoveryUrls);
            // The allocator takes a 32-bit size. The product is computed as size_t and checked
            // first, so that a huge count becomes an out-of-memory status instead of a block too
            // small for the loop.
            OpcUa_String* urls =
                size > 0xFFFFFFFFu ? nullptr : static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
            if (urls == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                // All elements are initialized before the array is attached, because the failure
                // path clears every one of them. With 5 URLs and a failure at index 2, elements 0
                // and 1 hold copies and 2 to 4 are null strings, and all 5 can be cleared.
                for (OpcUa_Int32 i = 0; i < source->NoOfDiscoveryUrls; ++i) OpcUa_String_Initialize(&urls[i]);
                target->DiscoveryUrls = urls;
                target->NoOfDiscoveryUrls = source->NoOfDiscoveryUrls;
                for (OpcUa_Int32 i = 0; i < source->NoOfDiscoveryUrls && !QxStatusIsBad(status); ++i)
                    status = OpcUa_String_Copy(&urls[i], &source->DiscoveryUrls[i]);
            }
        }
    }
    if (QxStatusIsBad(status)) ::OpcUa_ApplicationDescription_Clear(target);
    return status;
}

// Copies the scalars, then the nested server description, certificate and URIs, and the user token
// policies last. A failure in the nested description clears only that part; the clear at the end
// then releases everything else copied so far.
tagEnumStatusCode UaHelper::OpcUa_EndpointDescription_Copy(OpcUa_EndpointDescription* target,
                                                           const OpcUa_EndpointDescription* source) {
    if (target == nullptr || source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    target->SecurityLevel = source->SecurityLevel;
    target->SecurityMode = source->SecurityMode;
    tagEnumStatusCode status = OpcUa_String_Copy(&target->EndpointUrl, &source->EndpointUrl);
    if (!QxStatusIsBad(status)) status = OpcUa_ApplicationDescription_Copy(&target->Server, &source->Server);
    if (!QxStatusIsBad(status)) status = OpcUa_ByteString_Copy(&target->ServerCertificate, &source->ServerCertificate);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->SecurityPolicyUri, &source->SecurityPolicyUri);
    // Rejecting a bad token count here means the array code below meets only 0 or a positive count
    // with an array behind it.
    if (!QxStatusIsBad(status) &&
        (source->NoOfUserIdentityTokens < 0 || (source->NoOfUserIdentityTokens > 0 && source->UserIdentityTokens == nullptr)))
        status = QxStatus(OpcUa_BadInvalidArgument);
    if (!QxStatusIsBad(status)) status = OpcUa_String_Copy(&target->TransportProfileUri, &source->TransportProfileUri);
    if (!QxStatusIsBad(status)) {
        // The policies own strings, so they are cleared one by one before their block goes.
        for (OpcUa_Int32 i = 0; i < target->NoOfUserIdentityTokens && target->UserIdentityTokens != nullptr; ++i)
            ::OpcUa_UserTokenPolicy_Clear(&target->UserIdentityTokens[i]);
        OpcUa_Memory_Free(target->UserIdentityTokens);
        target->UserIdentityTokens = nullptr;
        target->NoOfUserIdentityTokens = 0;
        if (source->NoOfUserIdentityTokens > 0) {
            const size_t size = sizeof(OpcUa_UserTokenPolicy) * static_cast<size_t>(source->NoOfUserIdentityTokens);
            OpcUa_UserTokenPolicy* tokens =
                size > 0xFFFFFFFFu ? nullptr
                                   : static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
            if (tokens == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                // As with the URLs above, every policy must be initialized before the array is
                // attached, or the clear after a failed copy would free pointers that were never
                // set.
                for (OpcUa_Int32 i = 0; i < source->NoOfUserIdentityTokens; ++i) ::OpcUa_UserTokenPolicy_Initialize(&tokens[i]);
                target->UserIdentityTokens = tokens;
                target->NoOfUserIdentityTokens = source->NoOfUserIdentityTokens;
                for (OpcUa_Int32 i = 0; i < source->NoOfUserIdentityTokens && !QxStatusIsBad(status); ++i)
                    status = OpcUa_UserTokenPolicy_Copy(&tokens[i], &source->UserIdentityTokens[i]);
            }
        }
    }
    if (QxStatusIsBad(status)) ::OpcUa_EndpointDescription_Clear(target);
    return status;
}

// Sorts out the null byte string and leaves the rest to the overload below. Length 0 with data
// present is passed on, so an empty value stays distinct from a null one.
tagEnumStatusCode UaHelper::OpcUa_ByteString_Copy(OpcUa_ByteString* target, const OpcUa_ByteString* source) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (source == nullptr || source->Length < 0 || source->Data == nullptr) {
        ::OpcUa_ByteString_Clear(target);
        return QxStatus(OpcUa_Good);
    }
    return OpcUa_ByteString_Copy(target, source->Data, static_cast<unsigned int>(source->Length));
}

// Replaces the target's bytes, reusing its block through a reallocation. The argument checks for a
// non-zero length come before any change, so a rejected call leaves the target as it was.
tagEnumStatusCode UaHelper::OpcUa_ByteString_Copy(OpcUa_ByteString* target, const unsigned char* bytes,
                                                  unsigned int length) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (length == 0) {
        ::OpcUa_ByteString_Clear(target);
        if (bytes == nullptr) return QxStatus(OpcUa_Good);
        // Present but empty: a block of its own so that it is not the null byte string.
        target->Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(1));
        if (target->Data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
        target->Length = 0;
        return QxStatus(OpcUa_Good);
    }
    if (bytes == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // The stack's length is signed: 0x80000000 bytes would be stored as a negative length, which
    // the overload above reads as null.
    if (length > static_cast<unsigned int>(INT_MAX)) return QxStatus(OpcUa_BadOutOfMemory);
    // When the bytes are the target's own block, only the length changes. This serves to shorten a
    // value in place, for example from 32 bytes to 20; the new length must lie within the block,
    // as nothing is allocated.
    if (target->Data == bytes) {
        target->Length = static_cast<OpcUa_Int32>(length);
        return QxStatus(OpcUa_Good);
    }
    // The result goes into a local first, so that pointer and length are written only after the
    // reallocation has succeeded.
    OpcUa_Byte* data = static_cast<OpcUa_Byte*>(OpcUa_Memory_ReAlloc(target->Data, length));
    if (data == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(data, bytes, length);
    target->Data = data;
    target->Length = static_cast<OpcUa_Int32>(length);
    return QxStatus(OpcUa_Good);
}

// Only the key bytes are copied deeply. The clear function is taken over as a pointer, so both
// keys use the same one. Type and function are already replaced when the byte copy fails.
tagEnumStatusCode UaHelper::OpcUa_Key_Copy(OpcUa_Key* target, const OpcUa_Key* source) {
    if (target == nullptr || source == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    target->Type = source->Type;
    target->fpClearHandle = source->fpClearHandle;
    return OpcUa_ByteString_Copy(&target->Key, &source->Key);
}

tagEnumStatusCode UaHelper::OpcUa_StringToTString(std::string& target, const OpcUa_String* source) {
    if (source == nullptr || ::OpcUa_String_IsNull(source)) {
        target.clear();
        return QxStatus(OpcUa_Good);
    }
    // Assigning by length keeps zero bytes inside the text, which a zero-terminated assignment
    // would cut off.
    target.assign(::OpcUa_String_GetRawString(source), ::OpcUa_String_StrSize(source));
    return QxStatus(OpcUa_Good);
}

// The old text is freed before anything can fail, so after an out-of-memory status the target is
// null and not a dangling pointer. The source must not refer to the target's old text.
tagEnumStatusCode UaHelper::OpcUa_StringToQxString(char*& target, const OpcUa_String* source) {
    QxFreeMemory(target);
    target = nullptr;
    if (source == nullptr || ::OpcUa_String_IsNull(source)) return QxStatus(OpcUa_Good);
    const char* bytes = ::OpcUa_String_GetRawString(source);
    const size_t length = ::OpcUa_String_StrSize(source);
    // The extra byte is for the terminator: a text of 3 bytes takes a block of 4, with the zero at
    // index 3.
    char* copy = static_cast<char*>(QxAllocateMemory(length + 1));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, bytes, length);
    copy[length] = '\0';
    target = copy;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode UaHelper::SetUtf8OpcUa_StringA(char*& target, const std::string& source) {
    // The limit leaves room for the terminator: 0xFFFFFFFF + 1 would wrap to 0 in the 32-bit size.
    if (source.size() >= 0xFFFFFFFFu) return QxStatus(OpcUa_BadOutOfMemory);
    char* copy = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(source.size() + 1)));
    if (copy == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    memcpy(copy, source.data(), source.size());
    copy[source.size()] = '\0';
    target = copy;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode UaHelper::SetUtf8OpcUa_String(OpcUa_String* target, const std::string& source) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    if (source.empty()) {
        ::OpcUa_String_Clear(target);
        return QxStatus(OpcUa_Good);
    }
    return AttachBytes(target, source.data(), source.size());
}

tagEnumStatusCode UaHelper::SetUtf8OpcUa_String(OpcUa_String* target, const char* source) {
    if (target == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    // Only an absent text is the null string: "" is a value of its own.
    if (source == nullptr) {
        ::OpcUa_String_Clear(target);
        return QxStatus(OpcUa_Good);
    }
    // The length ends at the first zero byte here, whereas the std::string overload passes its
    // full size.
    return AttachBytes(target, source, strlen(source));
}

// The old pointer in target is dropped without being freed. The new array is published only when
// all its strings are filled, so a caller never sees a partial one.
tagEnumStatusCode UaHelper::OpcUa_Array_String_Copy(OpcUa_String*& target, const char* const* texts,
                                                    unsigned int count) {
    target = nullptr;
    if (count == 0) return QxStatus(OpcUa_Good);
    if (texts == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    const size_t size = sizeof(OpcUa_String) * static_cast<size_t>(count);
    OpcUa_String* strings =
        size > 0xFFFFFFFFu ? nullptr : static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)));
    if (strings == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // Initializing all strings up front lets the clean-up below run over the whole array,
    // whichever element failed.
    for (unsigned int i = 0; i < count; ++i) OpcUa_String_Initialize(&strings[i]);
    // A null entry in texts is allowed and becomes a null string at the same index, so positions
    // are kept.
    for (unsigned int i = 0; i < count; ++i) {
        const tagEnumStatusCode status = SetUtf8OpcUa_String(&strings[i], texts[i]);
        if (QxStatusIsBad(status)) {
            for (unsigned int j = 0; j < count; ++j) ::OpcUa_String_Clear(&strings[j]);
            OpcUa_Memory_Free(strings);
            return status;
        }
    }
    target = strings;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode UaHelper::UaByteStringToByteStringStruct(ByteStringStruct& target, const OpcUa_ByteString& source) {
    return target.set(source);
}

tagEnumStatusCode UaHelper::ByteStringStructToUaByteString(OpcUa_ByteString& target, const ByteStringStruct& source) {
    return source.get(target);
}

// Ids are compared with < and not subtracted, as an unsigned difference would give a wrong sign: 1
// against 0xFFFFFFFF answers -1, while 1 - 0xFFFFFFFF wraps to 2. Equal URI pointers, including
// two nulls, finish before strcmp, which must not see a null.
int UaHelper::OpcUa_EncodeableType_Compare(const OpcUa_EncodeableType* a, const OpcUa_EncodeableType* b) {
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    if (a->TypeId != b->TypeId) return a->TypeId < b->TypeId ? -1 : 1;
    if (a->NamespaceUri == b->NamespaceUri) return 0;
    if (a->NamespaceUri == nullptr) return -1;
    if (b->NamespaceUri == nullptr) return 1;
    return strcmp(a->NamespaceUri, b->NamespaceUri);
}

int UaHelper::OpcUa_String_Compare(const OpcUa_String* a, const OpcUa_String* b) {
    // The largest possible length makes the comparison cover the whole strings; the last argument
    // keeps it case-sensitive.
    return ::OpcUa_String_StrnCmp(a, b, 0xFFFFFFFFu, OpcUa_False);
}

tagEnumStatusCode UaHelper::WrapEncodeable(OpcUa_ExtensionObject& target, unsigned int encodingId,
                                           OpcUa_EncodeableType& type,
                                           const std::function<tagEnumStatusCode(void*)>& fill) {
    // Release the old content but keep namespace URI and server index.
    OpcUa_String uri = target.TypeId.NamespaceUri;
    const OpcUa_UInt32 serverIndex = target.TypeId.ServerIndex;
    // The URI's text now belongs to the local copy. Without this reset the following clear would
    // free it, and the pointer put back afterwards would dangle.
    OpcUa_String_Initialize(&target.TypeId.NamespaceUri);
    ::OpcUa_ExtensionObject_Clear(&target);
    target.TypeId.NamespaceUri = uri;
    target.TypeId.ServerIndex = serverIndex;

    target.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    target.TypeId.NodeId.NamespaceIndex = 0;
    target.TypeId.NodeId.Identifier.Numeric = encodingId;
    target.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    // The type is set and the object left null before allocating, so every early return leaves a
    // target that can be cleared.
    target.Body.EncodeableObject.Type = &type;
    target.Body.EncodeableObject.Object = nullptr;
    void* record = OpcUa_Memory_Alloc(type.AllocationSize);
    if (record == nullptr) return QxStatus(OpcUa_BadOutOfMemory);
    // The record is initialized before fill runs, because a failing fill may leave some members
    // unwritten and the clear below visits them all.
    type.Initialize(record);
    const tagEnumStatusCode status = fill(record);
    if (QxStatusIsBad(status)) {
        // Clear releases what the members own; the record's block has to be freed separately.
        type.Clear(record);
        OpcUa_Memory_Free(record);
        return status;
    }
    // From here the target owns the record, and clearing the extension object releases it.
    target.Body.EncodeableObject.Object = record;
    return status;
}
