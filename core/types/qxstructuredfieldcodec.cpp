/* The binary body of a structured value, field by field in the order of the
 * description's fields: no header, no length of its own. Built-in fields go
 * through the typed value codec, BaseDataType scalars as Variants, nested
 * structures recurse into their descriptions.
 *
 * Bodies come from peers. A nested count is held against the maximum array
 * length and the bytes left before anything is allocated, and nesting is
 * bounded, so descriptions that contain themselves cannot make decoding
 * loop or recurse without consuming input. */
#include <limits.h>

#include <map>
#include <string>
#include <vector>

#include "nalto_log.h"
#include "core/types/decoderbounds.h"
#include "opcua_binarydecoder.h"
#include "opcua_decoder.h"
#include "opcua_encoder.h"
#include "opcua_memorystream.h"
#include "qx_memory.h"
#include "qxfielddescription.h"
#include "qxstructureddatatypedescription.h"
#include "valuestruct.h"

namespace {

tagEnumStatusCode GoodStructuredFieldCodec() { return QxStatus(OpcUa_Good); }
tagEnumStatusCode StatusStructuredFieldCodec(OpcUa_StatusCode code) { return QxStatus(code); }

// Nested structures of no bytes at all, when the context sets no maximum array length.
const unsigned int kFallbackMaxCount = 65535;

// The shape a nested structure's value must have: an array whose elements are of BaseDataType, one
// per nested field. An array of structures is the same shape one level up, with such an array as
// each element. A null pointer does not qualify.
bool IsValueArray(const ValueStruct* value) {
    return value != nullptr && value->getArrayType() == ValueStruct::ArrayTypeArray &&
           value->getDataType() == ValueStruct::DataTypeBaseDataType;
}

// Pointers to the elements of a ValueArray.
std::vector<const ValueStruct*> ElementsOfStructuredFieldCodec(const ValueStruct& array) {
    // The pointers are borrowed from the array, which must stay unchanged while the list is in
    // use. An array without elements gives an empty list, which encodeAt then refuses as too short
    // if the nested description has fields.
    std::vector<const ValueStruct*> list;
    const ValueStruct* elements = static_cast<const ValueStruct*>(array.getElements());
    const int count = array.getArrayLength();
    if (elements == nullptr) return list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) list.push_back(&elements[i]);
    return list;
}

// For values that were allocated one by one, as decodeAt of the description does: clear drops what
// a value holds, then its own memory is freed. The list ends up empty, so no freed pointer remains
// in it.
void FreeValuesStructuredFieldCodec(std::vector<ValueStruct*>& values) {
    for (ValueStruct* value : values) {
        if (value == nullptr) continue;
        value->clear();
        QxFreeMemory(value);
    }
    values.clear();
}

// For values that share a single allocation, which is freed once after each element is cleared.
// The count must be the allocated one; elements that decoding never reached are cleared too, which
// relies on the block having been allocated initialised.
void FreeBlock(ValueStruct* block, unsigned int count) {
    if (block == nullptr) return;
    for (unsigned int i = 0; i < count; ++i) block[i].clear();
    QxFreeMemory(block);
}


// The fewest bytes one plain (non-array) value of a built-in type takes.
unsigned long long MinimumScalarSize(unsigned int dataType) {
    switch (dataType) {
    case ValueStruct::DataTypeBoolean:
    case 2:   // SByte
    case 3:   // Byte
        return 1;
    case 4:   // Int16
    case 5:   // UInt16
        return 2;
    case 6:   // Int32
    case 7:   // UInt32
    case 10:  // Float
    // String, ByteString and XmlElement begin with a 4-byte length, and a null or empty one has
    // nothing after it.
    case 12:  // String
    case 15:  // ByteString
    case 16:  // XmlElement
    case 19:  // StatusCode
        return 4;
    case 8:   // Int64
    case 9:   // UInt64
    case 11:  // Double
    case 13:  // DateTime
    case 290:  // Duration
    case 294:  // UtcTime
        return 8;
    case 14:  // Guid
        return 16;
    // The shortest NodeId form is one encoding byte and a one-byte identifier.
    case 17:  // NodeId
    case 18:  // ExpandedNodeId
        return 2;
    // A 2-byte namespace index and the 4-byte length of the name.
    case 20:  // QualifiedName
        return 6;
    // These four can consist of a single mask or type byte that announces no further content.
    case 21:  // LocalizedText
    case 23:  // DataValue
    case 24:  // BaseDataType as a Variant
    case 25:  // DiagnosticInfo
        return 1;
    // A 2-byte NodeId for the type and one byte that says no body follows.
    case 22:  // ExtensionObject
        return 3;
    default:
        // Answering too little only weakens the check in decodeAt, while answering too much would
        // refuse valid input.
        return 0;  // standard structures and anything else: no promise
    }
}

// Holds finished sizes and, as 0, those still being worked out. It is what ends the recursion for
// a description that contains itself.
typedef std::map<const QxStructuredDataTypeDescription*, unsigned long long> SizeMemo;

// Declared ahead because the two size functions call each other: a description adds up its fields,
// and a field may need the size of a nested description.
unsigned long long MinimumSizeOf(const QxStructuredDataTypeDescription* description, SizeMemo& memo);

unsigned long long MinimumFieldSize(const QxFieldDescription& field, SizeMemo& memo) {
    const unsigned int length = field.getLength();
    // Only the count is certain to be there, since the array may be null or empty. The element
    // type is not looked at, so recursion continues through fixed-length fields only.
    if (length == QxFieldDescription::LengthVariable) return 4;
    unsigned long long one = 0;
    if (field.getBuiltInType() != 0) {
        one = MinimumScalarSize(field.getBuiltInType());
    } else {
        KwCmnPointer<QxStructuredDataTypeDescription> nested = field.getDescribedType();
        // A field without a described type counts as 0 here; decoding it fails later with
        // BadInvalidState.
        one = nested.isNull() ? 0 : MinimumSizeOf(nested.get(), memo);
    }
    const unsigned long long total = one * length;  // length below 2^31, one small: no overflow
    return total;
}

// Adds up the least size of each field. For a description with a Double and a single field of its
// own type, the inner visit finds the 0 stored for the outer one, so the result is 8 + 0 = 8.
unsigned long long MinimumSizeOf(const QxStructuredDataTypeDescription* description, SizeMemo& memo) {
    SizeMemo::iterator known = memo.find(description);
    if (known != memo.end()) return known->second;
    // While being computed the description counts as nothing: a lower bound stays a lower bound.
    memo[description] = 0;
    unsigned long long total = 0;
    for (const KwCmnPointer<QxFieldDescription>& field : description->getFields()) {
        if (field.isNull()) continue;
        total += MinimumFieldSize(*field, memo);
        if (total > (1ull << 40)) total = 1ull << 40;
    }
    memo[description] = total;
    return total;
}

void LogTooDeep(const std::string& name) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription",
                  "Field " << name << " nests structures deeper than "
                           << static_cast<unsigned int>(QxStructuredDataTypeDescription::MaxNestingDepth)
                           << " levels");
}

}  // namespace

// ---- structured description -------------------------------------------------

unsigned long long QxStructuredDataTypeDescription::minimumEncodedSize() const {
    // The memo lives for this one call, so a later call sees the fields as they are then.
    SizeMemo memo;
    return MinimumSizeOf(this, memo);
}

tagEnumStatusCode QxStructuredDataTypeDescription::encode(OpcUa_Encoder* encoder,
                                                          const std::vector<const ValueStruct*>& values,
                                                          const std::vector<std::string>& preferredLocales) const {
    return encodeAt(encoder, values, preferredLocales, 0);
}

// The depth is handed to the fields unchanged; a field adds 1 when it enters a nested description.
// Values beyond the number of fields are ignored.
tagEnumStatusCode QxStructuredDataTypeDescription::encodeAt(OpcUa_Encoder* encoder,
                                                            const std::vector<const ValueStruct*>& values,
                                                            const std::vector<std::string>& preferredLocales,
                                                            unsigned int depth) const {
    if (encoder == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
    // A description without fields has an empty body, so this succeeds whatever the value list
    // contains.
    if (m_fields.empty()) return GoodStructuredFieldCodec();
    // One value per field; a shorter list is never read past its end.
    if (values.size() < m_fields.size()) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
    tagEnumStatusCode result = GoodStructuredFieldCodec();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].isNull()) return StatusStructuredFieldCodec(OpcUa_BadInvalidState);
        result = m_fields[i]->encodeAt(encoder, values[i], preferredLocales, depth);
        // What the earlier fields have written stays in the encoder; nothing is rolled back here.
        if (QxStatusIsBad(result)) return result;
    }
    return result;
}

tagEnumStatusCode QxStructuredDataTypeDescription::decode(OpcUa_Decoder* decoder, std::vector<ValueStruct*>& values,
                                                          bool keepValues) const {
    return decodeAt(decoder, values, keepValues, 0);
}

// Collects the new values in a local list and hands them over only after the last field has been
// read, so the caller never receives part of a structure. With keepValues false no values are
// created, but the same fields are read, which moves the decoder to the end of the body.
tagEnumStatusCode QxStructuredDataTypeDescription::decodeAt(OpcUa_Decoder* decoder, std::vector<ValueStruct*>& values,
                                                            bool keepValues, unsigned int depth) const {
    if (decoder == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
    std::vector<ValueStruct*> made;
    // With the room reserved, adding a value below needs no further memory at a moment when only a
    // local pointer holds it.
    if (keepValues) made.reserve(m_fields.size());
    tagEnumStatusCode result = GoodStructuredFieldCodec();
    for (const KwCmnPointer<QxFieldDescription>& field : m_fields) {
        if (field.isNull()) {
            result = StatusStructuredFieldCodec(OpcUa_BadInvalidState);
            break;
        }
        if (!keepValues) {
            result = field->decodeAt(decoder, nullptr, depth);
            if (QxStatusIsBad(result)) break;
            continue;
        }
        ValueStruct* value = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(sizeof(ValueStruct)));
        if (value == nullptr) {
            result = StatusStructuredFieldCodec(OpcUa_BadOutOfMemory);
            break;
        }
        result = field->decodeAt(decoder, value, depth);
        // The value is listed before the result is examined, so one that was filled halfway is
        // freed with the others.
        made.push_back(value);
        if (QxStatusIsBad(result)) break;
    }
    if (QxStatusIsBad(result)) {
        FreeValuesStructuredFieldCodec(made);  // the caller's list keeps only what it had
        return result;
    }
    // From here on the caller owns the values and has to clear and free each of them.
    values.insert(values.end(), made.begin(), made.end());
    return result;
}

// ---- field --------------------------------------------------------------------

tagEnumStatusCode QxFieldDescription::encode(OpcUa_Encoder* encoder, const ValueStruct* value,
                                             const std::vector<std::string>& preferredLocales) const {
    return encodeAt(encoder, value, preferredLocales, 0);
}

tagEnumStatusCode QxFieldDescription::decode(OpcUa_Decoder* decoder, ValueStruct* value) const {
    return decodeAt(decoder, value, 0);
}

// Chooses between three layouts: a built-in type goes to the value's own codec or into a Variant,
// a single nested structure is written as its bare fields, and an array of structures is written
// one after the other, with a count in front if the length is variable.
tagEnumStatusCode QxFieldDescription::encodeAt(OpcUa_Encoder* encoder, const ValueStruct* value,
                                               const std::vector<std::string>& preferredLocales,
                                               unsigned int depth) const {
    if (value == nullptr || encoder == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
    if (m_builtInType != 0) {
        // A BaseDataType field does not fix the type of its content, so a scalar is written as a
        // Variant, which carries the type along. Arrays of BaseDataType take the general path
        // below.
        if (static_cast<unsigned int>(m_builtInType) == ValueStruct::DataTypeBaseDataType && m_length == 1) {
            if (encoder->WriteVariant == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
            OpcUa_Variant variant;
            OpcUa_Variant_Initialize(&variant);
            tagEnumStatusCode status = value->get(variant, preferredLocales);
            if (!QxStatusIsBad(status)) status = QxStatus(encoder->WriteVariant(encoder, nullptr, &variant, nullptr));
            // The variant is cleared on success and failure alike, since get may have put data
            // into it.
            OpcUa_Variant_Clear(&variant);
            return status;
        }
        return value->encode(encoder, preferredLocales, m_length);
    }
    // The local pointer holds a reference of its own, so the nested description outlives the
    // recursion even if the field lets go of it.
    KwCmnPointer<QxStructuredDataTypeDescription> nested = m_describedType;
    if (nested.isNull()) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription", 601,
                     "Field " << m_name << " has an invalid data type");
        return StatusStructuredFieldCodec(OpcUa_BadInvalidState);
    }
    if (!IsValueArray(value)) return StatusStructuredFieldCodec(OpcUa_BadInvalidState);
    // The outermost fields have depth 0, so a field at depth 63 may still enter a structure and
    // one at depth 64 may not. Built-in fields at depth 64 are still written, because they
    // returned above.
    if (depth >= QxStructuredDataTypeDescription::MaxNestingDepth) {
        LogTooDeep(m_name);
        return StatusStructuredFieldCodec(OpcUa_BadEncodingLimitsExceeded);
    }
    // A single structure has no count, and the elements of the value are directly the values of
    // its fields.
    if (m_length == 1) return nested->encodeAt(encoder, ElementsOfStructuredFieldCodec(*value), preferredLocales, depth + 1);
    const int count = value->getArrayLength();
    tagEnumStatusCode result = GoodStructuredFieldCodec();
    if (m_length == LengthVariable) {
        if (encoder->WriteInt32 == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
        // The null array goes back as count -1, an empty one as 0.
        OpcUa_Int32 written = value->isNullArray() ? -1 : count;
        result = QxStatus(encoder->WriteInt32(encoder, nullptr, &written, nullptr));
        if (QxStatusIsBad(result)) return result;
    }
    const ValueStruct* elements = static_cast<const ValueStruct*>(value->getElements());
    for (int i = 0; i < count && elements != nullptr; ++i) {
        // Two structures of three fields each arrive as an array of 2 whose elements are arrays of
        // 3. Each element is checked just before its turn, so structures ahead of a wrong one have
        // already been written.
        if (!IsValueArray(&elements[i])) {
            NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription", 642,
                         "The value for the field \"" << m_name << "\" at position " << i
                                                       << " is expected to be a ValueArray, containing the field "
                                                          "values for the nested type.");
            return StatusStructuredFieldCodec(OpcUa_BadInvalidState);
        }
        result = nested->encodeAt(encoder, ElementsOfStructuredFieldCodec(elements[i]), preferredLocales, depth + 1);
        if (QxStatusIsBad(result)) return result;
    }
    return result;
}

// Mirrors encodeAt. A null value means read and discard: the same bytes are consumed and the same
// limits apply, but nothing is kept.
tagEnumStatusCode QxFieldDescription::decodeAt(OpcUa_Decoder* decoder, ValueStruct* value, unsigned int depth) const {
    if (decoder == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
    if (m_builtInType != 0) {
        // Built-in types are always decoded into a value, so when the caller keeps none, this
        // local one receives the data and is dropped on return.
        ValueStruct scratch;
        ValueStruct* target = value != nullptr ? value : &scratch;
        if (static_cast<unsigned int>(m_builtInType) == ValueStruct::DataTypeBaseDataType && m_length == 1) {
            if (decoder->ReadVariant == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
            OpcUa_Variant variant;
            OpcUa_Variant_Initialize(&variant);
            tagEnumStatusCode status = QxStatus(decoder->ReadVariant(decoder, nullptr, &variant));
            if (!QxStatusIsBad(status)) status = target->set(variant, 0);
            // Clearing also covers a read that failed after filling part of the variant.
            OpcUa_Variant_Clear(&variant);
            return status;
        }
        const unsigned char kind = m_length == 1 ? ValueStruct::ArrayTypeScalar : ValueStruct::ArrayTypeArray;
        return target->decode(decoder, m_builtInType, kind, m_length);
    }
    KwCmnPointer<QxStructuredDataTypeDescription> nested = m_describedType;  // the extra reference
    if (nested.isNull()) {
        NALTO_LOG_AT(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription", 707,
                     "Field " << m_name << " has an invalid data type");
        return StatusStructuredFieldCodec(OpcUa_BadInvalidState);
    }
    // The same bound as in encodeAt. It stops a description that contains itself as a single
    // field, which could otherwise recurse without reading a byte.
    if (depth >= QxStructuredDataTypeDescription::MaxNestingDepth) {
        LogTooDeep(m_name);
        return StatusStructuredFieldCodec(OpcUa_BadEncodingLimitsExceeded);
    }
    const bool keep = value != nullptr;
    if (m_length == 1) {
        std::vector<ValueStruct*> list;
        tagEnumStatusCode status = nested->decodeAt(decoder, list, keep, depth + 1);
        if (QxStatusIsBad(status) || !keep) return status;
        // The values of the nested fields are combined into one array value, the form that
        // encodeAt expects for a single structure.
        return value->toArray(list, true);
    }
    // Wide enough to hold both the fixed length and any signed count read from the stream.
    long long count = m_length;
    if (m_length == LengthVariable) {
        if (decoder->ReadInt32 == nullptr) return StatusStructuredFieldCodec(OpcUa_BadInvalidArgument);
        OpcUa_Int32 read = 0;
        const tagEnumStatusCode status = QxStatus(decoder->ReadInt32(decoder, nullptr, &read));
        if (QxStatusIsBad(status)) return status;
        // Only -1 has a meaning among the negative counts: it stands for the null array, which is
        // kept distinct from an empty one.
        if (read < -1) {
            NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription",
                          "Field " << m_name << ": negative structure count " << read);
            return StatusStructuredFieldCodec(OpcUa_BadDecodingError);
        }
        if (read == -1) return keep ? value->setNullArray(ValueStruct::DataTypeBaseDataType) : GoodStructuredFieldCodec();
        count = read;
    }
    // An empty array needs neither limits nor memory. After this line the count is positive, which
    // the unsigned comparisons below depend on.
    if (count == 0) return keep ? value->setValueArray(nullptr, 0) : GoodStructuredFieldCodec();
    // Before allocating or looping: the count against the limits and the bytes left.
    unsigned int maxArrayLength = 0;
    const unsigned long long left = QxDecoderBytesLeft(decoder, maxArrayLength);
    const unsigned long long each = nested->minimumEncodedSize();
    // A configured maximum decides if there is one. Without it, structures that may take no bytes
    // get the fallback, because the byte check below cannot bound them; for others INT_MAX is
    // enough here, as that check does the work.
    const unsigned long long limit = maxArrayLength != 0 ? maxArrayLength : (each == 0 ? kFallbackMaxCount : INT_MAX);
    if (static_cast<unsigned long long>(count) > limit) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription",
                      "Field " << m_name << ": " << count << " structures exceed the limit of " << limit);
        return StatusStructuredFieldCodec(OpcUa_BadEncodingLimitsExceeded);
    }
    // Dividing avoids the overflow that count times size could cause. With 100 bytes left and at
    // least 8 per structure, 100 / 8 gives 12, so a count of 12 passes and 13 is refused before
    // any allocation.
    if (each != 0 && static_cast<unsigned long long>(count) > left / each) {
        NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxFieldDescription",
                      "Field " << m_name << ": " << count << " structures need more than the " << left
                               << " bytes left");
        return StatusStructuredFieldCodec(OpcUa_BadDecodingError);
    }
    const unsigned int total = static_cast<unsigned int>(count);
    ValueStruct* elements = nullptr;
    if (keep) {
        // One block for all structures, initialised so that FreeBlock can clear every element,
        // even if decoding stops early.
        elements = static_cast<ValueStruct*>(QxAllocateMemoryInitialized(sizeof(ValueStruct) * total));
        if (elements == nullptr) return StatusStructuredFieldCodec(OpcUa_BadOutOfMemory);
    }
    tagEnumStatusCode result = GoodStructuredFieldCodec();
    // The loop also runs when nothing is kept, because the decoder has to move past every
    // structure for the next field to start at the right byte.
    for (unsigned int i = 0; i < total; ++i) {
        std::vector<ValueStruct*> list;
        result = nested->decodeAt(decoder, list, keep, depth + 1);
        if (!QxStatusIsBad(result) && keep) result = elements[i].toArray(list, true);
        if (QxStatusIsBad(result)) {
            // The full count is passed, not the number decoded so far. When nothing is kept, the
            // block is null and the call does nothing.
            FreeBlock(elements, total);
            return result;
        }
    }
    if (!keep) return result;
    result = value->setValueArray(elements, static_cast<int>(total));
    // The block belongs to this method from its allocation to this point and is released whether
    // or not setValueArray succeeded.
    FreeBlock(elements, total);
    return result;
}
