/* A value as one typed field of a structure body in the OPC UA binary
 * encoding: no Variant header, a Scalar as its type's plain encoding, an
 * Array as an Int32 count and the elements or as the bare elements, the
 * standard structures as their bare bodies.
 *
 * Both directions go through the stack variant conversion (get and set),
 * which already knows every type's stack record; this file adds the wire
 * side. Fields come from peers: every count is held against the decoder's
 * maximum array length and the bytes left before anything is allocated. */
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "opcua_binarydecoder.h"
#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_memory.h"
#include "opcua_memorystream.h"
#include "opcua_types.h"
#include "decoderbounds.h"
#include "stackelements.h"
#include "typeidindex.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodValueStructCodec() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusValueStructCodec(OpcUa_StatusCode code) { return QxStatus(code); }

// Bad or Uncertain: element-by-element reading and writing stop there.
bool Stops(OpcUa_StatusCode status) { return (status & 0xC0000000u) != 0; }

// The standard structures of a field and the stack types of their bodies.
struct StructureType {
    // This id is the lookup key: kStructureIndex is built over it and StructureOf() searches by
    // it.
    unsigned short dataType;
    // Points at the stack's own type description, which supplies the record size and the
    // Initialize and Clear functions used below; nothing here frees it.
    OpcUa_EncodeableType* type;
};

// A row here is what makes a data type a structure for this codec. For an id that is neither here
// nor a built-in, encode() answers BadInvalidArgument, while decode() reads nothing and returns
// Good. A row alone is not enough: both directions also ask supportsDataType() before they touch
// the stream.
constexpr StructureType kStructures[] = {
    {296, &OpcUa_Argument_EncodeableType},
    {308, &OpcUa_ApplicationDescription_EncodeableType},
    {319, &OpcUa_AnonymousIdentityToken_EncodeableType},
    {322, &OpcUa_UserNameIdentityToken_EncodeableType},
    {325, &OpcUa_X509IdentityToken_EncodeableType},
    {338, &OpcUa_BuildInfo_EncodeableType},
    {344, &OpcUa_SignedSoftwareCertificate_EncodeableType},
    {518, &OpcUa_ReferenceDescription_EncodeableType},
    {725, &OpcUa_EventFilter_EncodeableType},
    {859, &OpcUa_ServerDiagnosticsSummaryDataType_EncodeableType},
    {862, &OpcUa_ServerStatusDataType_EncodeableType},
    {865, &OpcUa_SessionDiagnosticsDataType_EncodeableType},
    {868, &OpcUa_SessionSecurityDiagnosticsDataType_EncodeableType},
    {871, &OpcUa_ServiceCounterDataType_EncodeableType},
    {874, &OpcUa_SubscriptionDiagnosticsDataType_EncodeableType},
    {877, &OpcUa_ModelChangeStructureDataType_EncodeableType},
    {884, &OpcUa_Range_EncodeableType},
    {887, &OpcUa_EUInformation_EncodeableType},
    {897, &OpcUa_SemanticChangeStructureDataType_EncodeableType},
    {938, &OpcUa_IssuedIdentityToken_EncodeableType},
    {7594, &OpcUa_EnumValueType_EncodeableType},
    {8912, &OpcUa_TimeZoneDataType_EncodeableType},
};

// Built at compile time from the table itself, so a new row is indexed without a second list to
// maintain.
constexpr TypeIdIndex::Index kStructureIndex = TypeIdIndex::Make(kStructures, &StructureType::dataType);

// Null means "not a structure of this codec", which the callers combine with a WireType() of 0 to
// detect a type they cannot handle.
OpcUa_EncodeableType* StructureOf(unsigned short dataType) {
    const StructureType* row = TypeIdIndex::Find(kStructures, kStructureIndex, dataType);
    return row != nullptr ? row->type : nullptr;
}

// The stack type a built-in field travels as; 0 for a data type outside the built-in rows.
unsigned char WireType(unsigned short dataType) {
    // Duration and UtcTime are other names for Double and DateTime and have the same bytes on the
    // wire. These tests return before the range test below, which would hand XmlElement its own
    // number instead of ByteString's.
    if (dataType == ValueStruct::DataTypeDuration) return OpcUaType_Double;
    if (dataType == ValueStruct::DataTypeUtcTime) return OpcUaType_DateTime;
    if (dataType == ValueStruct::DataTypeXmlElement) return OpcUaType_ByteString;
    if (dataType == ValueStruct::DataTypeBaseDataType) return OpcUaType_Variant;
    if (dataType >= ValueStruct::DataTypeBoolean && dataType <= ValueStruct::DataTypeDataValue) {
        // The cast works because the built-in data type ids and the stack's type numbers are the
        // same in this range: Double, for example, is 11 in both.
        return static_cast<unsigned char>(dataType);
    }
    return 0;
}

// The size of one record in memory, not on the wire; it is the stride for walking element blocks.
// An unknown type gives 0, which NewRecords() refuses.
size_t WireRecordSize(unsigned char stackType) {
    switch (stackType) {
// The type list expands to one case for each built-in type, so this switch and the four call
// tables below cover the same set of types.
#define SIZE_OF(Name, Type) \
    case OpcUaType_##Name: return sizeof(Type);
        OPCUA_CODEC_BUILTIN_TYPES(SIZE_OF)
#undef SIZE_OF
    default: return 0;
    }
}

// The fewest bytes one element takes on the wire.
unsigned int MinWireSize(unsigned char stackType) {
    // These are lower bounds and must stay so, because CheckCount() rejects input by them and a
    // figure too high would refuse valid arrays. A String needs at least its Int32 length (4), a
    // QualifiedName a UInt16 and a String length (6), an ExtensionObject a two-byte node id and an
    // encoding byte (3). The types in the default branch can be as short as one byte.
    switch (stackType) {
    case OpcUaType_Int16:
    case OpcUaType_UInt16:
    case OpcUaType_NodeId:
    case OpcUaType_ExpandedNodeId: return 2;
    case OpcUaType_Int32:
    case OpcUaType_UInt32:
    case OpcUaType_Float:
    case OpcUaType_StatusCode:
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: return 4;
    case OpcUaType_Int64:
    case OpcUaType_UInt64:
    case OpcUaType_Double:
    case OpcUaType_DateTime: return 8;
    case OpcUaType_Guid: return 16;
    case OpcUaType_QualifiedName: return 6;
    case OpcUaType_ExtensionObject: return 3;
    default: return 1;
    }
}

// ---- the encoder's and decoder's call tables ---------------------------------

OpcUa_StatusCode WriteScalar(OpcUa_Encoder* encoder, unsigned char stackType, void* element) {
    // The element is a stack record of exactly the type named by stackType; the cast in the macro
    // is not checked. A call table entry that is null gives BadInvalidArgument instead of a call
    // through a null pointer.
    switch (stackType) {
#define WRITE_ONE(Name, Type)                                                                                 \
    case OpcUaType_##Name:                                                                                    \
        return encoder->Write##Name != nullptr                                                                \
                   ? encoder->Write##Name(encoder, nullptr, static_cast<Type*>(element), nullptr)             \
                   : OpcUa_BadInvalidArgument;
        OPCUA_CODEC_BUILTIN_TYPES(WRITE_ONE)
#undef WRITE_ONE
    default: return OpcUa_BadInvalidArgument;
    }
}

// The stack's array writers put out the Int32 count and then the elements, so this serves the
// counted form only. They tell the null array from an empty one by the elements pointer, which is
// why callers pass some non-null address for an empty array.
OpcUa_StatusCode WriteArrayValueStructCodec(OpcUa_Encoder* encoder, unsigned char stackType, void* elements, OpcUa_Int32 count) {
    switch (stackType) {
#define WRITE_ARRAY(Name, Type)                                                                               \
    case OpcUaType_##Name:                                                                                    \
        return encoder->Write##Name##Array != nullptr                                                         \
                   ? encoder->Write##Name##Array(encoder, nullptr, static_cast<Type*>(elements), count, nullptr) \
                   : OpcUa_BadInvalidArgument;
        OPCUA_CODEC_BUILTIN_TYPES(WRITE_ARRAY)
#undef WRITE_ARRAY
    default: return OpcUa_BadInvalidArgument;
    }
}

// Fills a record the caller has already initialised. Whatever the read attaches to it, such as
// string memory, belongs to the holder of that record, also when the read fails half way.
OpcUa_StatusCode ReadScalar(OpcUa_Decoder* decoder, unsigned char stackType, void* element) {
    switch (stackType) {
#define READ_ONE(Name, Type)                                                                                  \
    case OpcUaType_##Name:                                                                                    \
        return decoder->Read##Name != nullptr ? decoder->Read##Name(decoder, nullptr, static_cast<Type*>(element)) \
                                              : OpcUa_BadInvalidArgument;
        OPCUA_CODEC_BUILTIN_TYPES(READ_ONE)
#undef READ_ONE
    default: return OpcUa_BadInvalidArgument;
    }
}

// Here the stack reads the count and allocates the block itself, handing both back. The block goes
// back untyped, and decode() puts it under a variant of the same type so that the stack can
// release it.
OpcUa_StatusCode ReadArrayValueStructCodec(OpcUa_Decoder* decoder, unsigned char stackType, void** elements, OpcUa_Int32* count) {
    switch (stackType) {
#define READ_ARRAY(Name, Type)                                                                                \
    case OpcUaType_##Name:                                                                                    \
        return decoder->Read##Name##Array != nullptr                                                          \
                   ? decoder->Read##Name##Array(decoder, nullptr, reinterpret_cast<Type**>(elements), count)  \
                   : OpcUa_BadInvalidArgument;
        OPCUA_CODEC_BUILTIN_TYPES(READ_ARRAY)
#undef READ_ARRAY
    default: return OpcUa_BadInvalidArgument;
    }
}


// A count of elements of at least minSize bytes each that the input can hold.
tagEnumStatusCode CheckCount(OpcUa_Decoder* decoder, long long count, unsigned int minSize) {
    // A count that passes is in the range 0 to INT_MAX and can be cast to OpcUa_Int32 without
    // loss.
    if (count < 0) return StatusValueStructCodec(OpcUa_BadDecodingError);
    unsigned int maxArrayLength = 0;
    // This call also fills maxArrayLength, so it has to come before the limit test; a limit of 0
    // means no limit is set.
    const unsigned long long left = QxDecoderBytesLeft(decoder, maxArrayLength);
    if (count > INT_MAX || (maxArrayLength != 0 && static_cast<unsigned long long>(count) > maxArrayLength))
        return StatusValueStructCodec(OpcUa_BadEncodingLimitsExceeded);
    // The product is taken in 64 bits and cannot overflow, as count is at most INT_MAX and minSize
    // at most 16. For example 1000 Doubles need 8000 bytes, so with 100 bytes left the count is
    // refused before memory is reserved for it.
    if (static_cast<unsigned long long>(count) * minSize > left) return StatusValueStructCodec(OpcUa_BadDecodingError);
    return GoodValueStructCodec();
}

// count zero-filled, initialised records of size bytes from the stack's allocator; null when too large.
void* NewRecords(size_t size, size_t count) {
    // The allocator takes a 32-bit size, so the division keeps count * size from wrapping to a
    // small block. With records of 24 bytes the largest count let through is 178956970.
    if (size == 0 || count > 0xFFFFFFFEu / size) return nullptr;
    // A count of 0 still asks for one byte, so that a null result means failure and nothing else.
    void* block = OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(count * size > 0 ? count * size : 1));
    if (block != nullptr) memset(block, 0, count * size);
    return block;
}

// A decoded body of a standard structure in an extension object that set() takes; the body stays the caller's.
void WrapBody(OpcUa_ExtensionObject& object, OpcUa_EncodeableType* type, void* body) {
    // The object is overwritten without being cleared, so it must not hold anything yet. It only
    // borrows the body: clearing the object would release a body that FreeBodies() releases again.
    OpcUa_ExtensionObject_Initialize(&object);
    object.TypeId.NodeId.IdentifierType = OpcUa_IdentifierType_Numeric;
    // The type id is filled in to match the body, as it would be on an object the stack had
    // decoded.
    object.TypeId.NodeId.Identifier.Numeric = type->BinaryEncodingTypeId;
    object.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    object.Body.EncodeableObject.Type = type;
    object.Body.EncodeableObject.Object = body;
}

// Clear releases what each body holds, then the block goes as a whole. All count bodies must have
// been initialised, including those that were not read; decode() sees to that before its first
// read.
void FreeBodies(OpcUa_EncodeableType* type, void* bodies, size_t count) {
    if (bodies == nullptr) return;
    for (size_t i = 0; i < count; ++i) type->Clear(static_cast<unsigned char*>(bodies) + i * type->AllocationSize);
    OpcUa_Memory_Free(bodies);
}

}  // namespace

// ---- writing ----------------------------------------------------------------------

tagEnumStatusCode ValueStruct::encode(struct _OpcUa_Encoder* encoder, const std::vector<std::string>& preferredLocales,
                                      unsigned int length) const {
    // The length arrives unsigned but carries a sign: 0xFFFFFFFF is -1 and asks for the Int32
    // count in front of the array. A length of 0 or more selects the bare elements, and how many
    // go out is decided by the value's own count.
    const int signedLength = static_cast<int>(length);
    if (encoder == nullptr || signedLength < -1) return StatusValueStructCodec(OpcUa_BadInvalidArgument);
    const unsigned char wireType = WireType(m_dataType);
    OpcUa_EncodeableType* structure = StructureOf(m_dataType);
    // The two lookups do not overlap, so past this line exactly one of wireType and structure is
    // set, and the rest of the method branches on structure alone.
    if (wireType == 0 && structure == nullptr) return StatusValueStructCodec(OpcUa_BadInvalidArgument);
    // A standard structure this build holds no record of cannot be in a value.
    if (structure != nullptr && !supportsDataType(m_dataType)) return StatusValueStructCodec(OpcUa_BadNotSupported);
    // A Variant exists in a value only as an element of an array, so there is no scalar to write.
    if (m_arrayType == ArrayTypeScalar && wireType == OpcUaType_Variant) return StatusValueStructCodec(OpcUa_BadInvalidArgument);
    if (m_arrayType != ArrayTypeScalar && m_arrayType != ArrayTypeArray) return StatusValueStructCodec(OpcUa_BadInvalidArgument);

    // Numbers are written straight from the value's own storage.
    const bool plain = wireType != 0 && (wireType <= OpcUaType_Double || wireType == OpcUaType_StatusCode);
    if (plain && m_arrayType == ArrayTypeScalar) {
        // The writers take a non-const pointer, so this const method gives them a copy of the word
        // rather than its own storage.
        unsigned long long word = m_content.word;
        return QxStatus(WriteScalar(encoder, wireType, &word));
    }
    if (plain) {
        const int count = m_content.arrayLength > 0 ? m_content.arrayLength : 0;
        if (count > 0 && m_pElements == nullptr) return StatusValueStructCodec(OpcUa_BadInvalidArgument);
        if (signedLength == -1) {
            // The null array goes out as count -1; a held empty array with count 0, like every other type's.
            unsigned long long none = 0;
            void* elements = m_nullArray ? nullptr : m_pElements != nullptr ? m_pElements : &none;
            return QxStatus(WriteArrayValueStructCodec(encoder, wireType, elements, count));
        }
        // The bare form leaves the number of elements to be known from elsewhere, such as a length
        // field of the surrounding structure. When a write fails, the elements before it are
        // already in the stream.
        const size_t size = WireRecordSize(wireType);
        OpcUa_StatusCode status = OpcUa_Good;
        for (int i = 0; i < count && !Stops(status); ++i)
            status = WriteScalar(encoder, wireType, static_cast<unsigned char*>(m_pElements) + i * size);
        return QxStatus(status);
    }

    // Every other type through its stack records: all converted before a byte is written.
    OpcUa_Variant variant;
    OpcUa_Variant_Initialize(&variant);
    // The preferred locales matter only on this path, where get() may have to choose a text; plain
    // numbers have returned before.
    tagEnumStatusCode converted = get(variant, preferredLocales);
    if (QxStatusIsBad(converted)) return converted;
    OpcUa_StatusCode status = OpcUa_Good;
    if (m_arrayType == ArrayTypeScalar) {
        void* element = &variant.Value;
        // The stack variant keeps larger types behind a pointer and small ones in place. For the
        // first group element becomes that pointer, for the second it stays the address of the
        // variant's value field.
        if (ValueStackElements::heldByPointer(variant.Datatype)) memcpy(&element, &variant.Value, sizeof(element));
        if (structure != nullptr) {
            // get() delivers a structure as an extension object with a decoded body. Only the body
            // is written: the type id and encoding byte are left out because the reader knows the
            // field's type. An object holding raw bytes, or no type, has no body to write this
            // way.
            const OpcUa_ExtensionObject* object = static_cast<const OpcUa_ExtensionObject*>(element);
            status = object != nullptr && object->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
                             object->Body.EncodeableObject.Type != nullptr && encoder->WriteEncodeable != nullptr
                         ? encoder->WriteEncodeable(encoder, nullptr, object->Body.EncodeableObject.Object,
                                                    object->Body.EncodeableObject.Type, nullptr)
                         : OpcUa_BadEncodingError;
        } else {
            status = element != nullptr ? WriteScalar(encoder, wireType, element) : OpcUa_BadEncodingError;
        }
        // Releases the records get() made; status is a plain code and outlives them.
        OpcUa_Variant_Clear(&variant);
        return QxStatus(status);
    }

    const OpcUa_Int32 count = variant.Value.Array.Length > 0 ? variant.Value.Array.Length : 0;
    void* elements = variant.Value.Array.Value.Array;
    const size_t size = WireRecordSize(variant.Datatype);
    if (structure != nullptr) {
        const OpcUa_ExtensionObject* objects = static_cast<const OpcUa_ExtensionObject*>(elements);
        // All objects are checked before the count goes out, so one unusable object at the end
        // cannot leave a count and half an array in the stream.
        for (OpcUa_Int32 i = 0; i < count; ++i) {
            if (objects[i].Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
                objects[i].Body.EncodeableObject.Type == nullptr) {
                OpcUa_Variant_Clear(&variant);
                return StatusValueStructCodec(OpcUa_BadEncodingError);
            }
        }
        if (encoder->WriteEncodeable == nullptr || encoder->WriteInt32 == nullptr) status = OpcUa_BadInvalidArgument;
        // Structures get their count written by hand, where the built-in types leave it to the
        // stack's array writer. Three bodies give the count 3, an empty array 0 and the null array
        // -1.
        OpcUa_Int32 written = m_nullArray ? -1 : count;
        if (signedLength == -1 && !Stops(status)) status = encoder->WriteInt32(encoder, nullptr, &written, nullptr);
        for (OpcUa_Int32 i = 0; i < count && !Stops(status); ++i)
            status = encoder->WriteEncodeable(encoder, nullptr, objects[i].Body.EncodeableObject.Object,
                                              objects[i].Body.EncodeableObject.Type, nullptr);
    } else if (signedLength == -1) {
        // An empty array of records is written with count 0, only the null array with -1.
        OpcUa_Variant empty;
        // Only the address of this variant is used: it is the non-null pointer that stands for an
        // empty array.
        OpcUa_Variant_Initialize(&empty);
        status = WriteArrayValueStructCodec(encoder, wireType, m_nullArray ? nullptr : elements != nullptr ? elements : &empty, count);
    } else {
        // The bare form again, here over the converted records instead of the value's own storage.
        for (OpcUa_Int32 i = 0; i < count && !Stops(status); ++i)
            status = WriteScalar(encoder, wireType, static_cast<unsigned char*>(elements) + i * size);
    }
    OpcUa_Variant_Clear(&variant);
    return QxStatus(status);
}

// ---- reading ----------------------------------------------------------------------

tagEnumStatusCode ValueStruct::decode(struct _OpcUa_Decoder* decoder, tagEnumDataTypeId dataType,
                                      unsigned char arrayKind, unsigned int length) {
    // The old content goes first, so each refusal below leaves an empty value, even one for bad
    // arguments.
    clear();
    const int signedLength = static_cast<int>(length);
    // The upper bound on dataType protects the narrowing cast below: 65537 would otherwise turn
    // into 1 and be read as a Boolean.
    if (decoder == nullptr || signedLength < -1 || arrayKind > ArrayTypeMatrix || dataType > 0xFFFFu)
        return StatusValueStructCodec(OpcUa_BadInvalidArgument);
    const unsigned short type = static_cast<unsigned short>(dataType);
    const unsigned char wireType = WireType(type);
    OpcUa_EncodeableType* structure = StructureOf(type);
    if (wireType == 0 && structure == nullptr) {
        // Outside the codec: nothing read, an empty value of the type and kind asked for.
        m_arrayType = arrayKind;
        m_dataType = type;
        return GoodValueStructCodec();
    }
    if (structure != nullptr && !supportsDataType(type)) return StatusValueStructCodec(OpcUa_BadNotSupported);
    // The matrix kind passes the first argument check only so that a type outside the codec can
    // record it; for the types handled here it is refused with nothing read.
    if (arrayKind == ArrayTypeMatrix) return StatusValueStructCodec(OpcUa_BadInvalidArgument);
    if (arrayKind == ArrayTypeScalar && wireType == OpcUaType_Variant) return StatusValueStructCodec(OpcUa_BadInvalidArgument);

    tagEnumStatusCode status = GoodValueStructCodec();
    OpcUa_Variant variant;
    // Initialised before the branches because the shared clean-up at the end clears it, also on
    // the structure path, which does not use it.
    OpcUa_Variant_Initialize(&variant);
    if (structure != nullptr) {
        // Bodies into stack records, then through the extension objects that set() takes.
        void* bodies = nullptr;
        OpcUa_Int32 count = 0;
        if (arrayKind == ArrayTypeScalar) {
            // A scalar is treated as an array of one body, which lets both kinds share the reading
            // and wrapping below.
            count = 1;
        } else if (signedLength == -1) {
            status = QxStatus(decoder->ReadEncodeableArray != nullptr
                                  ? decoder->ReadEncodeableArray(decoder, nullptr, structure, &bodies, &count)
                                  : OpcUa_BadInvalidArgument);
            // Folds the null array's -1 and a failed read into 0, so the loops and the release
            // below do not see a negative count.
            if (QxStatusIsBad(status) || count < 0) count = 0;
        } else {
            count = signedLength;
            // Bodies differ in length by type, so each is counted as at least one byte; with 50
            // bytes left a length of 51 is refused.
            status = CheckCount(decoder, count, 1);
        }
        // Covers the scalar and the bare array. After a counted read bodies is already set, and
        // this block is skipped.
        if (!QxStatusIsBad(status) && bodies == nullptr && count > 0) {
            bodies = NewRecords(structure->AllocationSize, static_cast<size_t>(count));
            if (bodies == nullptr) status = StatusValueStructCodec(OpcUa_BadOutOfMemory);
            // All bodies are initialised before the first is read. If the second of three fails,
            // FreeBodies() still finds the third in a state it can clear.
            for (OpcUa_Int32 i = 0; i < count && !QxStatusIsBad(status); ++i)
                structure->Initialize(static_cast<unsigned char*>(bodies) + i * structure->AllocationSize);
            OpcUa_StatusCode read = decoder->ReadEncodeable != nullptr ? OpcUa_Good : OpcUa_BadInvalidArgument;
            for (OpcUa_Int32 i = 0; i < count && !QxStatusIsBad(status) && read == OpcUa_Good; ++i)
                read = decoder->ReadEncodeable(decoder, nullptr, structure,
                                               static_cast<unsigned char*>(bodies) + i * structure->AllocationSize);
            if (!QxStatusIsBad(status) && read != OpcUa_Good) status = QxStatus(read);
        }
        if (!QxStatusIsBad(status) && count > 0) {
            // One extension object for each body, in the same order; the vector frees the objects'
            // own memory but not the bodies they point to.
            std::vector<OpcUa_ExtensionObject> objects(static_cast<size_t>(count));
            for (OpcUa_Int32 i = 0; i < count; ++i)
                WrapBody(objects[static_cast<size_t>(i)], structure,
                         static_cast<unsigned char*>(bodies) + i * structure->AllocationSize);
            OpcUa_Variant wrapped;
            OpcUa_Variant_Initialize(&wrapped);
            wrapped.Datatype = OpcUaType_ExtensionObject;
            if (arrayKind == ArrayTypeScalar) {
                // A scalar variant holds a pointer to its extension object, so the single vector
                // element serves directly.
                wrapped.Value.ExtensionObject = objects.data();
            } else {
                wrapped.ArrayType = OpcUa_VariantArrayType_Array;
                wrapped.Value.Array.Length = count;
                wrapped.Value.Array.Value.ExtensionObjectArray = objects.data();
            }
            // The objects and bodies stay this function's: wrapped is never cleared.
            status = set(wrapped, 0);
            // set() works out the data type itself, so the result is compared with the type asked
            // for; a difference is an error rather than a value of another type with a good
            // status.
            if (!QxStatusIsBad(status) && m_dataType != type) status = StatusValueStructCodec(OpcUa_BadDecodingError);
        } else if (!QxStatusIsBad(status)) {
            // Only arrays get here, as a scalar has count 1. set() is not called without elements,
            // so kind and type are recorded by hand.
            m_arrayType = ArrayTypeArray;
            m_dataType = type;
            // Count -1 leaves no bodies: the null array, not the empty one.
            m_nullArray = signedLength == -1 && bodies == nullptr;
        }
        // Runs after success and failure alike, and does nothing when no bodies were allocated.
        FreeBodies(structure, bodies, static_cast<size_t>(count));
    } else if (arrayKind == ArrayTypeScalar) {
        variant.Datatype = wireType;
        void* element = &variant.Value;
        if (ValueStackElements::heldByPointer(wireType)) {
            // A type held by pointer needs its record allocated with the stack's allocator,
            // because OpcUa_Variant_Clear() will free it.
            element = NewRecords(WireRecordSize(wireType), 1);
            if (element == nullptr) return StatusValueStructCodec(OpcUa_BadOutOfMemory);
            ValueStackElements::init(wireType, element);
            // The pointer goes into the variant before the read, so a record left half filled by a
            // failed read is still released at the end.
            memcpy(&variant.Value, &element, sizeof(element));
        } else {
            ValueStackElements::init(wireType, element);
        }
        status = QxStatus(ReadScalar(decoder, wireType, element));
        // set() is called with 0 as its second argument and the variant is cleared afterwards by
        // this method, which keeps the release of the records in one place.
        if (!QxStatusIsBad(status)) status = set(variant, 0);
    } else {
        void* elements = nullptr;
        OpcUa_Int32 count = 0;
        if (signedLength == -1) {
            status = QxStatus(ReadArrayValueStructCodec(decoder, wireType, &elements, &count));
            // As for structures, -1 and failure become 0, while elements staying null still shows
            // the null array further down.
            if (QxStatusIsBad(status) || count < 0) count = 0;
        } else {
            count = signedLength;
            // A length of 100 Int64 elements needs at least 800 bytes; with 400 left the status
            // turns bad here and no block is requested.
            status = CheckCount(decoder, count, MinWireSize(wireType));
            const size_t size = WireRecordSize(wireType);
            if (!QxStatusIsBad(status) && count > 0) {
                elements = NewRecords(size, static_cast<size_t>(count));
                if (elements == nullptr) status = StatusValueStructCodec(OpcUa_BadOutOfMemory);
            }
            // Every slot is made a valid empty record first, because clearing the variant later
            // walks all count elements, including those after a failed read.
            for (OpcUa_Int32 i = 0; i < count && elements != nullptr; ++i)
                ValueStackElements::init(wireType, static_cast<unsigned char*>(elements) + i * size);
            OpcUa_StatusCode read = OpcUa_Good;
            for (OpcUa_Int32 i = 0; i < count && elements != nullptr && !Stops(read); ++i)
                read = ReadScalar(decoder, wireType, static_cast<unsigned char*>(elements) + i * size);
            // An earlier bad status, from the count check or the allocation, is kept and not
            // replaced by the read result.
            if (!QxStatusIsBad(status) && Stops(read)) status = QxStatus(read);
        }
        // The variant owns the elements from here on, whatever happened.
        variant.Datatype = wireType;
        variant.ArrayType = OpcUa_VariantArrayType_Array;
        variant.Value.Array.Length = count;
        variant.Value.Array.Value.Array = elements;
        // As with structures, an array without elements bypasses set() and is described by hand.
        if (!QxStatusIsBad(status) && count > 0) {
            status = set(variant, 0);
        } else if (!QxStatusIsBad(status)) {
            m_arrayType = ArrayTypeArray;
            // An empty array takes the type its elements travel as: UtcTime becomes DateTime and
            // XmlElement becomes ByteString. A bare length of 0 gives an empty array that is not
            // null.
            m_dataType = wireType == OpcUaType_Variant ? static_cast<unsigned short>(DataTypeBaseDataType) : wireType;
            // Count -1 leaves no elements: the null array, not the empty one.
            m_nullArray = signedLength == -1 && elements == nullptr;
        }
    }
    // Frees the scalar's record or the element block together with what the records hold. set()
    // has finished with them by now.
    OpcUa_Variant_Clear(&variant);
    // A Duration scalar keeps its type; its arrays and UtcTime travel as their storage types.
    if (!QxStatusIsBad(status) && type == DataTypeDuration && arrayKind == ArrayTypeScalar)
        status = setDataTypeOfSameStorage(DataTypeDuration);
    // A failure after set(), such as a refused change of type, must not leave a partly decoded
    // value behind.
    if (QxStatusIsBad(status)) clear();
    return status;
}
